# Tests of the standalone client: its senders in-process against the fake
# receiver, the four senders of the suite against the fake and against the
# real receivers of both servers, and the real program qx_trasko_cln started
# from portable trees.

  qx_add_test(qx_cln_senders_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tcp_cln.cpp ${CMAKE_CURRENT_LIST_DIR}/test_tcp_ssl_cln.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS standalone_client TIMEOUT 120)

  qx_add_test(qx_cln_program_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_program.cpp
    LIBS qx_test_support
    PROGRAMS qx_trasko_cln
    PROPERTIES LABELS standalone_client TIMEOUT 180)
  target_compile_definitions(qx_cln_program_tests PRIVATE QX_CMAKE_COMMAND="${CMAKE_COMMAND}")

# Read-only files through both clients' plain senders; both clients' senders
# against a receiver that stops reading or resets.
  qx_add_test(qx_senders_read_only_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_read_only.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 120)

  # The four senders against the real receivers of both servers, typed over
  # the pairs of a sender and a server.
  qx_add_test(qx_senders_receivers_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_receivers.cpp
    LIBS qx_standalone_client qx_standalone_server qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 120)

  # What the four senders do alike against the fake receiver, typed over
  # the senders.
  qx_add_test(qx_senders_scenarios_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_scenarios.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 300)

  # Both clients' senders, plain and TLS, against a receiver that stops
  # reading or resets in the middle of a file.
  qx_add_test(qx_senders_bounded_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_bounded.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 300)

  # The four senders against peers that do not behave: a receiver that
  # refuses file after file, bytes beyond a status, a plain peer streaming
  # zeros, a FIFO put under a source's name.
  qx_add_test(qx_senders_peers_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_peers.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 300)

  # The four senders with a file that fails inside its own transfer (it
  # cannot be opened or read, it grows or shrinks) or is still open for
  # writing when it is to be removed.
  qx_add_test(qx_senders_set_aside_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_senders_set_aside.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS "senders;standalone_client" TIMEOUT 300)
