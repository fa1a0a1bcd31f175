# Tests of the file logger and the file tools of the runtime library.
if(TARGET qx_runtime)
  # glibc keeps the converter of every stream opened with ",ccs=UTF-8" after
  # fclose (416 bytes per open); the leak checker is told to ignore it.
  set(QX_LOGF_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_BINARY_DIR}/logf_lsan.supp)
  file(WRITE ${QX_LOGF_LSAN_SUPPRESSIONS} "leak:__gconv_lookup_cache\n")
  qx_add_test(qx_runtime_logf_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_logf.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_roll.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_wide.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_support.cpp
    LIBS qx_runtime
    PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${QX_LOGF_LSAN_SUPPRESSIONS}")
  qx_add_test(qx_runtime_files_tools_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_files_tools.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_logf_support.cpp
    LIBS qx_runtime)
endif()
