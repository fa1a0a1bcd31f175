# Reliability: faults, load and bad input, end to end with the real programs
# on loopback. The service server's and the service client's single-instance
# locks are machine-wide: every case holds the CTest resource of each
# program it starts.
  set(QX_REL_DIR ${CMAKE_CURRENT_LIST_DIR})

  add_library(qx_rel_support STATIC ${QX_REL_DIR}/rel_proxy.cpp ${QX_REL_DIR}/rel_support.cpp)
  target_link_libraries(qx_rel_support PUBLIC qx_test_support GTest::gtest Threads::Threads)
  target_include_directories(qx_rel_support PUBLIC ${QX_REL_DIR})
  target_compile_definitions(qx_rel_support PUBLIC
    QX_REL_SRVS_EXE="$<TARGET_FILE:qx_trasko_srvs>"
    QX_REL_CLNS_EXE="$<TARGET_FILE:qx_trasko_clns>"
    QX_REL_SANITIZE="${QX_SANITIZE}")

  # The server killed, the client killed, writes failing, the connection cut
  # at every step: both programs.
  qx_add_test(qx_rel_fault_tests
    SOURCES ${QX_REL_DIR}/test_rel_faults.cpp
    LIBS qx_rel_support
    PROGRAMS qx_trasko_srvs qx_trasko_clns
    PROPERTIES LABELS reliability TIMEOUT 400)

  # A backup directory of either side on a small file system: both programs.
  qx_add_test(qx_rel_backup_tests
    SOURCES ${QX_REL_DIR}/test_rel_backups.cpp
    LIBS qx_rel_support
    PROGRAMS qx_trasko_srvs qx_trasko_clns
    PROPERTIES LABELS reliability TIMEOUT 400)

  # Many senders of the service client in this process against the server.
  qx_add_test(qx_rel_load_tests
    SOURCES ${QX_REL_DIR}/test_rel_load.cpp
    LIBS qx_rel_support qx_service_client
    PROGRAMS qx_trasko_srvs
    PROPERTIES LABELS reliability TIMEOUT 900)

  # Random and mutated streams on both ports of the server.
  qx_add_test(qx_rel_bad_input_tests
    SOURCES ${QX_REL_DIR}/test_rel_bad_input.cpp
    LIBS qx_rel_support qx_service_server
    PROGRAMS qx_trasko_srvs
    PROPERTIES LABELS reliability TIMEOUT 900)
