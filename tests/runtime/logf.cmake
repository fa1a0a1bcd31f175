# Tests of the file logger and the file tools of the runtime library.
  qx_add_test(qx_runtime_logf_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logf.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_roll.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_wide.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_prefix.cpp
    LIBS qx_runtime qx_test_files)
  # The programs' log mode, which several cases open the log with, is named
  # in the transfer layer's log header.
  target_link_libraries(qx_runtime_logf_tests PRIVATE qx_transfer)
  qx_add_test(qx_runtime_files_tools_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_files_tools.cpp
    LIBS qx_runtime qx_test_files)
