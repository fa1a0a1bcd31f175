# The connection receiver and the plain and TLS servers of the service server.
set(QX_RECEIVER_TEST_LIBS qx_service_server qx_test_support)
qx_add_test(receiver_exchange_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_exchange.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_tls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_tls.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_server.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_bounds_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_bounds.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_limits_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_limits.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_units_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_units.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_file_faults_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_file_faults.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS} qx_transfer_test_support
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_plain_fs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_plain_fs.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS} qx_transfer_test_support
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_every_step_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_every_step.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
qx_add_test(receiver_dirs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_receiver_dirs.cpp
  LIBS ${QX_RECEIVER_TEST_LIBS}
  PROPERTIES LABELS receiver TIMEOUT 60)
