# The acceptance matrix: both clients against both servers on both ports,
# all four programs started from portable trees. A program that is not built
# makes its cases skip.
#
# The cases start every program of the suite, whose single-instance locks are
# machine-wide: they hold all four CTest resources. The discovered cases take
# the properties of qx_add_test as a flat list, so the list of locks is set by
# a CTest include file of its own, run after the discovery's.
if(TARGET qx_test_support)
  qx_add_test(qx_e2e_matrix_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_matrix.cpp
    LIBS qx_test_support
    PROPERTIES LABELS e2e TIMEOUT 300)
  foreach(program qx_trasko_srvs qx_trasko_srv qx_trasko_clns qx_trasko_cln)
    if(TARGET ${program})
      string(TOUPPER ${program} macro)
      target_compile_definitions(qx_e2e_matrix_tests PRIVATE ${macro}_EXE="$<TARGET_FILE:${program}>")
      add_dependencies(qx_e2e_matrix_tests ${program})
    endif()
  endforeach()

  set(QX_MATRIX_LOCKS ${CMAKE_CURRENT_BINARY_DIR}/matrix_locks.cmake)
  file(WRITE ${QX_MATRIX_LOCKS}
    "if(qx_e2e_matrix_tests_TESTS)\n"
    "  set_tests_properties(\${qx_e2e_matrix_tests_TESTS} PROPERTIES\n"
    "    RESOURCE_LOCK \"qx_trasko_cln;qx_trasko_clns;qx_trasko_srv;qx_trasko_srvs\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${QX_MATRIX_LOCKS})
endif()
