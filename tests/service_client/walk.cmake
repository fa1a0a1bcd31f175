# The walk of the outgoing tree on its own, under both clients' policies.
if(TARGET qx_senders_test_support)
  qx_add_test(qx_cln_walk_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_walk.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)
endif()
