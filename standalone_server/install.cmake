# Install rules of the standalone server, component "qx_trasko_srv".
#
#   cmake --install <build> --prefix TREE --component qx_trasko_srv
#
# lays out a portable tree that the program runs from as it stands:
#   TREE/bin/qx_trasko_srv
#   TREE/share/qarvenix/common/qx_trasko_srv.xml          common file
#   TREE/share/qarvenix/qx_trasko_srv/qx_trasko_srv.xml   the program's own file
#   TREE/share/qarvenix/qx_trasko_srv/keys/               empty; scripts/add_test_keys.sh TREE
#                                                         fills it with test keys
# The program creates TREE/var/log/... itself.
qx_install_portable_program(qx_trasko_srv ${CMAKE_CURRENT_LIST_DIR}/conf)
