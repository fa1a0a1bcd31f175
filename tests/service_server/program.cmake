# The service server program: end-to-end tests of the real program started
# from portable trees on free loopback ports (and of its installed tree), and
# unit tests of the application shell.
  qx_add_test(qx_srvs_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srvs_program.cpp ${CMAKE_CURRENT_LIST_DIR}/test_srvs_install.cpp
    LIBS qx_test_support qx_service_server
    PROGRAMS qx_trasko_srvs
    PROPERTIES TIMEOUT 240)
  target_compile_definitions(qx_srvs_program_tests PRIVATE QX_CMAKE_COMMAND="${CMAKE_COMMAND}")

  qx_add_test(qx_srvs_shell_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srvs_shell.cpp
    LIBS qx_service_server qx_test_support)
