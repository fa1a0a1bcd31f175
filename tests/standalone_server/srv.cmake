# The standalone server: its server objects and validators in-process, and
# the real program qx_trasko_srv started from portable trees on free
# loopback ports.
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
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srv_program.cpp
    LIBS qx_standalone_server qx_test_support
    PROPERTIES LABELS standalone_server RESOURCE_LOCK qx_trasko_srv TIMEOUT 240)
  target_compile_definitions(qx_srv_program_tests PRIVATE
    QX_TRASKO_SRV_EXE="$<TARGET_FILE:qx_trasko_srv>")
  add_dependencies(qx_srv_program_tests qx_trasko_srv)
endif()
