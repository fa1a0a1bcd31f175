# The suite end to end: the service server and the service client started
# from portable trees of their own, on free loopback ports, plain and TLS.
#
# Every case starts both programs, whose single-instance locks are
# machine-wide: the cases hold both CTest resources qx_trasko_srvs and
# qx_trasko_clns, so they never run beside another test of either program.
if(TARGET qx_trasko_srvs AND TARGET qx_trasko_clns AND TARGET qx_test_support)
  qx_add_test(qx_e2e_suite_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_suite.cpp
    LIBS qx_test_support
    PROPERTIES LABELS e2e TIMEOUT 240)
  target_compile_definitions(qx_e2e_suite_tests PRIVATE
    QX_TRASKO_SRVS_EXE="$<TARGET_FILE:qx_trasko_srvs>"
    QX_TRASKO_CLNS_EXE="$<TARGET_FILE:qx_trasko_clns>")
  add_dependencies(qx_e2e_suite_tests qx_trasko_srvs qx_trasko_clns)

  # The discovered cases are known only when CTest runs; a list-valued
  # property cannot pass through the discovery's PROPERTIES, so a script
  # included after the discovered cases sets both locks.
  set(qx_e2e_locks ${CMAKE_CURRENT_BINARY_DIR}/qx_e2e_suite_locks.cmake)
  file(WRITE ${qx_e2e_locks}
    "if(qx_e2e_suite_tests_TESTS)\n"
    "  set_tests_properties(\${qx_e2e_suite_tests_TESTS} PROPERTIES RESOURCE_LOCK \"qx_trasko_srvs;qx_trasko_clns\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${qx_e2e_locks})
endif()
