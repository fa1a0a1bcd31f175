# Install rules of the service server, component "qx_trasko_srvs".
#
#   cmake --install <build> --prefix TREE --component qx_trasko_srvs
#
# lays out a portable tree that the program runs from as it stands:
#   TREE/bin/qx_trasko_srvs
#   TREE/share/qarvenix/common/qx_trasko_srvs.xml     common file (example values)
#   TREE/share/qarvenix/qx_trasko_srvs/qx_trasko_srvs.xml   the program's own file
#   TREE/share/qarvenix/qx_trasko_srvs/keys/          empty; scripts/add_test_keys.sh TREE
#                                                     fills it with test keys
# The program creates TREE/var/log/... and TREE/share/qarvenix/qx_trasko_w/ itself.
if(TARGET qx_trasko_srvs)
  install(TARGETS qx_trasko_srvs RUNTIME DESTINATION bin COMPONENT qx_trasko_srvs)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conf/qx_trasko_srvs.common.xml
    DESTINATION share/qarvenix/common RENAME qx_trasko_srvs.xml COMPONENT qx_trasko_srvs)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conf/qx_trasko_srvs.xml
    DESTINATION share/qarvenix/qx_trasko_srvs COMPONENT qx_trasko_srvs)
  install(DIRECTORY DESTINATION share/qarvenix/qx_trasko_srvs/keys COMPONENT qx_trasko_srvs)
endif()
