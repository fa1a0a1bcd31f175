# Tests of the standalone client: its senders in-process against the fake
# receiver and against the real receivers of both servers, and the real
# program qx_trasko_cln started from portable trees.
if(TARGET qx_standalone_client AND TARGET qx_senders_test_support)
  qx_add_test(qx_cln_senders_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcp_cln.cpp ${CMAKE_CURRENT_LIST_DIR}/test_tcp_ssl_cln.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_cln_receivers.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS standalone_client TIMEOUT 120)
endif()
