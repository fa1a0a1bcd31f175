# Tests of the transfer common layer.
  set(QX_TRANSFER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

  add_library(qx_transfer_test_support STATIC ${QX_TRANSFER_TEST_DIR}/test_transfer_support.cpp
    ${QX_TRANSFER_TEST_DIR}/test_hooked_files.cpp ${QX_TRANSFER_TEST_DIR}/test_tree_snapshot.cpp)
  target_link_libraries(qx_transfer_test_support PUBLIC qx_transfer qx_test_log qx_test_support GTest::gtest)

  qx_add_test(qx_transfer_header_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_header.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_exceptions_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_exceptions.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_console_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_console.cpp
    LIBS qx_transfer_test_support qx_transfer Threads::Threads)

  qx_add_test(qx_transfer_paths_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_paths.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_backup_seams_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_backup_seams.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_posix_files_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_posix_files.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_backup_faults_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_backup_faults.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_wire_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_wire.cpp
    LIBS qx_transfer_test_support qx_transfer qx_test_support Poco::Net Poco::NetSSL)

  qx_add_test(qx_transfer_log_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_log.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_checks_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_checks.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_configs_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_configs.cpp
    LIBS qx_transfer_test_support qx_transfer Threads::Threads)

  # The probe program that the layout tests run inside portable trees. Its
  # system roots and writability answers come from the test's environment
  # (see test_layout_probe.cpp), through the window on the file system it
  # gives the configuration object.
  add_executable(qx_transfer_layout_probe ${QX_TRANSFER_TEST_DIR}/test_layout_probe.cpp)
  target_link_libraries(qx_transfer_layout_probe PRIVATE qx_transfer)

  qx_add_test(qx_transfer_layout_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_layout.cpp
    LIBS qx_transfer_test_support Poco::Foundation)
  target_compile_definitions(qx_transfer_layout_tests PRIVATE
    QX_LAYOUT_PROBE="$<TARGET_FILE:qx_transfer_layout_probe>")
  add_dependencies(qx_transfer_layout_tests qx_transfer_layout_probe)

  qx_add_test(qx_transfer_backup_transaction_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_backup_transaction.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_fault_files_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_fault_files.cpp
    LIBS qx_transfer_test_support qx_transfer)
