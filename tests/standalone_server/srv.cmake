# The standalone server: its server objects in-process, and its application
# in-process and as the real program qx_trasko_srv started from portable
# trees on free loopback ports.
#
# The program's single-instance lock is machine-wide, so every test that
# starts qx_trasko_srv holds the CTest resource qx_trasko_srv.

if(TARGET qx_standalone_server AND TARGET qx_test_support)
  qx_add_test(qx_srv_objects_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_objects.cpp
    LIBS qx_standalone_server qx_test_support
    PROPERTIES LABELS standalone_server TIMEOUT 120)
endif()

if(TARGET qx_trasko_srv AND TARGET qx_test_support)
  qx_add_test(qx_srv_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_program.cpp ${CMAKE_CURRENT_LIST_DIR}/test_srv_appl.cpp
    LIBS qx_standalone_server qx_test_support
    PROPERTIES LABELS standalone_server RESOURCE_LOCK qx_trasko_srv TIMEOUT 240)
  target_compile_definitions(qx_srv_program_tests PRIVATE
    QX_TRASKO_SRV_EXE="$<TARGET_FILE:qx_trasko_srv>")
  add_dependencies(qx_srv_program_tests qx_trasko_srv)
endif()

# The standalone server fed by the service client: both programs' locks are
# machine-wide, so the cases hold both CTest resources. A list-valued
# property cannot pass through the discovery's PROPERTIES; a script included
# after the discovered cases sets both locks.
if(TARGET qx_trasko_srv AND TARGET qx_trasko_clns AND TARGET qx_test_support)
  qx_add_test(qx_srv_clns_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_clns.cpp
    LIBS qx_test_support
    PROPERTIES LABELS standalone_server TIMEOUT 240)
  target_compile_definitions(qx_srv_clns_tests PRIVATE
    QX_TRASKO_SRV_EXE="$<TARGET_FILE:qx_trasko_srv>"
    QX_TRASKO_CLNS_EXE="$<TARGET_FILE:qx_trasko_clns>")
  add_dependencies(qx_srv_clns_tests qx_trasko_srv qx_trasko_clns)

  set(qx_srv_clns_locks ${CMAKE_CURRENT_BINARY_DIR}/qx_srv_clns_locks.cmake)
  file(WRITE ${qx_srv_clns_locks}
    "if(qx_srv_clns_tests_TESTS)\n"
    "  set_tests_properties(\${qx_srv_clns_tests_TESTS} PROPERTIES RESOURCE_LOCK \"qx_trasko_srv;qx_trasko_clns\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${qx_srv_clns_locks})
endif()
