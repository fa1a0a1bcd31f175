# Reliability: faults, load and bad input, end to end with the real programs
# on loopback. The service server's and the service client's single-instance
# locks are machine-wide: every case holds the CTest resource of each
# program it starts.
if(TARGET qx_trasko_srvs AND TARGET qx_trasko_clns AND TARGET qx_service_client AND TARGET qx_test_support)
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
    PROPERTIES LABELS reliability TIMEOUT 400)
  add_dependencies(qx_rel_fault_tests qx_trasko_srvs qx_trasko_clns)
  # A list-valued property cannot pass through the discovery's PROPERTIES;
  # a script included after the discovered cases sets both locks.
  set(qx_rel_fault_locks ${CMAKE_CURRENT_BINARY_DIR}/qx_rel_fault_locks.cmake)
  file(WRITE ${qx_rel_fault_locks}
    "if(qx_rel_fault_tests_TESTS)\n"
    "  set_tests_properties(\${qx_rel_fault_tests_TESTS} PROPERTIES RESOURCE_LOCK \"qx_trasko_srvs;qx_trasko_clns\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${qx_rel_fault_locks})

  # Many senders of the service client in this process against the server.
  qx_add_test(qx_rel_load_tests
    SOURCES ${QX_REL_DIR}/test_rel_load.cpp
    LIBS qx_rel_support qx_service_client
    PROPERTIES LABELS reliability TIMEOUT 900 RESOURCE_LOCK qx_trasko_srvs)
  add_dependencies(qx_rel_load_tests qx_trasko_srvs)

  # Random and mutated streams on both ports of the server.
  qx_add_test(qx_rel_bad_input_tests
    SOURCES ${QX_REL_DIR}/test_rel_bad_input.cpp
    LIBS qx_rel_support qx_service_server
    PROPERTIES LABELS reliability TIMEOUT 900 RESOURCE_LOCK qx_trasko_srvs)
  add_dependencies(qx_rel_bad_input_tests qx_trasko_srvs)
endif()
