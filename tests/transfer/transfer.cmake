# Tests of the transfer common layer.
if(TARGET qx_transfer)
  set(QX_TRANSFER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

  add_library(qx_transfer_test_support STATIC ${QX_TRANSFER_TEST_DIR}/test_transfer_support.cpp)
  target_link_libraries(qx_transfer_test_support PUBLIC qx_transfer GTest::gtest)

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

  qx_add_test(qx_transfer_log_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_log.cpp
    LIBS qx_transfer_test_support qx_transfer)

  qx_add_test(qx_transfer_configs_tests
    SOURCES ${QX_TRANSFER_TEST_DIR}/test_trasko_configs.cpp
    LIBS qx_transfer_test_support qx_transfer Threads::Threads)
endif()
