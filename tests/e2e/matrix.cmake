# The acceptance matrix: both clients against both servers on both ports,
# all four programs started from portable trees. A program that is not built
# makes its cases skip; the cases hold the locks of all four.
  qx_add_test(qx_e2e_matrix_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_matrix.cpp
    LIBS qx_test_support
    PROGRAMS qx_trasko_srvs qx_trasko_srv qx_trasko_clns qx_trasko_cln
    PROPERTIES LABELS e2e TIMEOUT 300)
