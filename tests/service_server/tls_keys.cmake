# The TLS server's key files replaced while it runs.
qx_add_test(qx_srvs_tls_keys_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_srvs_tls_keys.cpp
  LIBS qx_service_server qx_test_support
  PROPERTIES LABELS receiver TIMEOUT 60)
