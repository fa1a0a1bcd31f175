# The suite end to end: the service server and the service client started
# from portable trees of their own, on free loopback ports, plain and TLS.
  qx_add_test(qx_e2e_suite_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_suite.cpp
    LIBS qx_test_support
    PROGRAMS qx_trasko_srvs qx_trasko_clns
    PROPERTIES LABELS e2e TIMEOUT 240)
