# The walk of the outgoing tree on its own, under both clients' policies; the
# exchange on a files implementation that fails the settling of a file, and at
# every call of one delivery.
if(TARGET qx_senders_test_support)
  qx_add_test(qx_cln_walk_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_walk.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)

  qx_add_test(qx_cln_exchange_files_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_exchange_files.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)

  # The client's delivery failed and crashed at every call of its files window.
  qx_add_test(qx_cln_every_step_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_every_step.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)
endif()
