# The standalone client's sender on a files implementation that fails its walk.
if(TARGET qx_standalone_client AND TARGET qx_senders_test_support)
  qx_add_test(qx_cln_walk_files_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cln_walk_files.cpp
    LIBS qx_standalone_client qx_senders_test_support
    PROPERTIES LABELS standalone_client TIMEOUT 120)
endif()
