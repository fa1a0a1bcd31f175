# The standalone server: its server objects in-process, and its application
# in-process and as the real program qx_trasko_srv started from portable
# trees on free loopback ports.

  qx_add_test(qx_srv_objects_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_objects.cpp ${CMAKE_CURRENT_LIST_DIR}/test_srv_hosts.cpp
    LIBS qx_standalone_server qx_test_support
    PROPERTIES LABELS standalone_server TIMEOUT 120)

  qx_add_test(qx_srv_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_program.cpp ${CMAKE_CURRENT_LIST_DIR}/test_srv_appl.cpp
    LIBS qx_standalone_server qx_test_support
    PROGRAMS qx_trasko_srv
    PROPERTIES LABELS standalone_server TIMEOUT 240)

# The standalone server fed by the service client.
  qx_add_test(qx_srv_clns_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_clns.cpp
    LIBS qx_test_support
    PROGRAMS qx_trasko_srv qx_trasko_clns
    PROPERTIES LABELS standalone_server TIMEOUT 240)
