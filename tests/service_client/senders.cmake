# Tests of the service client's senders: the shared exchange operations and
# the plain and the TLS sender against a scripted fake receiver. What every
# sender does alike, and the senders against the real receivers, are typed
# over the senders with the standalone client's tests.
  set(QX_SENDERS_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

  add_library(qx_senders_test_support STATIC ${QX_SENDERS_TEST_DIR}/test_senders_support.cpp)
  target_link_libraries(qx_senders_test_support PUBLIC qx_service_client qx_test_support GTest::gtest)

  qx_add_test(qx_senders_exchange_tests
    SOURCES ${QX_SENDERS_TEST_DIR}/test_cln_exchange.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)

  qx_add_test(qx_senders_tcp_tests
    SOURCES ${QX_SENDERS_TEST_DIR}/test_tcp_clns.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)

  qx_add_test(qx_senders_tls_tests
    SOURCES ${QX_SENDERS_TEST_DIR}/test_tcp_ssl_clns.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)

# The delivery of one batch file on its own, on the system's files and on a
# fault window, without a socket.
  qx_add_test(qx_cln_delivery_tests
    SOURCES ${QX_SENDERS_TEST_DIR}/test_cln_delivery.cpp
    LIBS qx_senders_test_support
    PROPERTIES LABELS senders TIMEOUT 120)
