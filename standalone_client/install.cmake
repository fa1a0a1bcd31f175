# Install rules of the standalone client, component "qx_trasko_cln".
#
#   cmake --install <build> --prefix TREE --component qx_trasko_cln
#
# lays out a portable tree that the program runs from as it stands:
#   TREE/bin/qx_trasko_cln
#   TREE/share/qarvenix/common/qx_trasko_cln.xml          common file
#   TREE/share/qarvenix/qx_trasko_cln/qx_trasko_cln.xml   the program's own file
#   TREE/share/qarvenix/qx_trasko_cln/keys/               empty; scripts/add_test_keys.sh TREE
#                                                         fills it with test keys
# The program creates TREE/var/log/... itself. The keys must be there even
# for a batch over plain TCP.
qx_install_portable_program(qx_trasko_cln ${CMAKE_CURRENT_LIST_DIR}/conf)
