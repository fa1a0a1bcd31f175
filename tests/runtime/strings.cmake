# Tests of the bounds-checking memory and string functions and the glob matcher.
  qx_add_test(qx_runtime_memory_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_memory.cpp
    LIBS qx_runtime qx_test_files)
  file(GLOB QX_STRING_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_string*.cpp)
  qx_add_test(qx_runtime_string_tests
    SOURCES ${QX_STRING_TEST_SOURCES}
    LIBS qx_runtime)
