# Tests of the service client's program: the scan and control tasks
# in-process, and the real qx_trasko_clns started from portable trees.
  qx_add_test(qx_clns_tasks_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clns_scan.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_clns_control.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_clns_support.cpp
    LIBS qx_service_client qx_test_tasks
    PROPERTIES LABELS service_client TIMEOUT 120)

    qx_add_test(qx_clns_program_tests
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clns_program.cpp
      LIBS qx_test_support
      PROGRAMS qx_trasko_clns
      PROPERTIES LABELS service_client TIMEOUT 120)
