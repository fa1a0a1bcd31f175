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
qx_install_portable_program(qx_trasko_clns ${CMAKE_CURRENT_LIST_DIR}/conf)
