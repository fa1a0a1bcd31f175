# Install rules of the service client, component "qx_trasko_clns".
#
#   cmake --install <build> --prefix TREE --component qx_trasko_clns
#
# lays out a portable tree that the program runs from as it stands:
#   TREE/bin/qx_trasko_clns
#   TREE/share/qarvenix/common/qx_trasko_clns.xml     common file (example values)
#   TREE/share/qarvenix/qx_trasko_clns/qx_trasko_clns.xml   the program's own file
#   TREE/share/qarvenix/qx_trasko_clns/keys/          empty; scripts/add_test_keys.sh TREE
#                                                     fills it with test keys
# The program creates TREE/var/log/... and TREE/share/qarvenix/qx_trasko_w/ itself.
if(TARGET qx_trasko_clns)
  install(TARGETS qx_trasko_clns RUNTIME DESTINATION bin COMPONENT qx_trasko_clns)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conf/qx_trasko_clns.common.xml
    DESTINATION share/qarvenix/common RENAME qx_trasko_clns.xml COMPONENT qx_trasko_clns)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conf/qx_trasko_clns.xml
    DESTINATION share/qarvenix/qx_trasko_clns COMPONENT qx_trasko_clns)
  install(DIRECTORY DESTINATION share/qarvenix/qx_trasko_clns/keys COMPONENT qx_trasko_clns)
endif()
