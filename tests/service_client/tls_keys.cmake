# The TLS sender's key files replaced between batches.
  qx_add_test(qx_clns_tls_keys_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clns_tls_keys.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)
