# Tests of the runtime core: status values, common services, console logger,
# constraint handlers, levels, version constants and the linked list.
  file(GLOB QX_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_core_*.cpp)
  qx_add_test(qx_runtime_core_tests SOURCES ${QX_CORE_TEST_SOURCES} LIBS qx_runtime qx_test_files)
