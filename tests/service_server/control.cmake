# The service server's control task in-process: its parameters and checks,
# restart requests and the end after a cancel, with real servers on free
# loopback ports.
  qx_add_test(qx_srvs_control_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srvs_control.cpp
    LIBS qx_service_server qx_test_tasks
    PROPERTIES TIMEOUT 120)
