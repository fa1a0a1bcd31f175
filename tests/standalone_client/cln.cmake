# Tests of the standalone client: its senders in-process against the fake
# receiver and against the real receivers of both servers, and the real
# program qx_trasko_cln started from portable trees.
#
# In sanitizer builds the exit codes must not carry the leak checker's
# verdict on the converter that glibc keeps for wide streams, nor the thread
# checker's on the framework's TCP server dispatcher, whose reference count
# lives in the uninstrumented framework library and so looks unsynchronised.
if(QX_SANITIZE STREQUAL "thread")
  set(QX_CLN_SUPPRESSIONS ${CMAKE_CURRENT_BINARY_DIR}/cln_tsan.supp)
  file(WRITE ${QX_CLN_SUPPRESSIONS} "race:Poco::Net::TCPServerDispatcher::~TCPServerDispatcher\n")
  set(QX_CLN_TEST_ENV "TSAN_OPTIONS=suppressions=${QX_CLN_SUPPRESSIONS}")
else()
  set(QX_CLN_SUPPRESSIONS ${CMAKE_CURRENT_BINARY_DIR}/cln_lsan.supp)
  file(WRITE ${QX_CLN_SUPPRESSIONS} "leak:__gconv_lookup_cache\n")
  set(QX_CLN_TEST_ENV "LSAN_OPTIONS=suppressions=${QX_CLN_SUPPRESSIONS}")
endif()

if(TARGET qx_standalone_client AND TARGET qx_senders_test_support)
  qx_add_test(qx_cln_senders_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcp_cln.cpp ${CMAKE_CURRENT_LIST_DIR}/test_tcp_ssl_cln.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_cln_receivers.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS standalone_client TIMEOUT 120 ENVIRONMENT "${QX_CLN_TEST_ENV}")
endif()

if(TARGET qx_trasko_cln AND TARGET qx_test_support)
  # Every case starts the program, whose single-instance lock is
  # machine-wide: the cases never run at the same time.
  qx_add_test(qx_cln_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_program.cpp
    LIBS qx_test_support
    PROPERTIES LABELS standalone_client TIMEOUT 180 RESOURCE_LOCK qx_trasko_cln
      ENVIRONMENT "${QX_CLN_TEST_ENV}")
  target_compile_definitions(qx_cln_program_tests PRIVATE
    QX_TRASKO_CLN_EXE="$<TARGET_FILE:qx_trasko_cln>" QX_CMAKE_COMMAND="${CMAKE_COMMAND}")
  add_dependencies(qx_cln_program_tests qx_trasko_cln)
endif()
