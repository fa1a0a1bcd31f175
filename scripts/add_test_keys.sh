#!/usr/bin/env bash
# Adds generated TLS test keys to a portable installation tree: every keys
# directory below TREE/share/qarvenix/*/keys/ receives the server's and the
# client's key and certificate and the CA certificate, all from one CA, so
# the programs of the tree (and of other trees given the same KEYS_DIR) trust
# each other. Key files of the same names are replaced. The CA's private key
# stays in KEYS_DIR and never goes into a tree.
#
#   usage: scripts/add_test_keys.sh TREE [KEYS_DIR]
#
# KEYS_DIR keeps the generated material (made there by make_test_keys.sh when
# missing, reused when present); without it a temporary directory is used
# and removed again. For tests and demos only: the keys are unencrypted.
set -euo pipefail

if [ "$#" -lt 1 ] || [ "$#" -gt 2 ]; then
  echo "usage: $0 TREE [KEYS_DIR]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$1"
if [ "$#" -eq 2 ]; then
  keys="$2"
else
  keys="$(mktemp -d)"
  trap 'rm -rf "$keys"' EXIT
fi

bash "$here/make_test_keys.sh" "$keys" >/dev/null

found=0
for dir in "$tree"/share/qarvenix/*/keys; do
  [ -d "$dir" ] || continue
  for name in srv.zq.qarvenix.key srv.zq.qarvenix.cert cln.zq.qarvenix.key cln.zq.qarvenix.cert ca.zq.qarvenix.pem; do
    install -m 600 "$keys/$name" "$dir/$name"
  done
  echo "keys added: $dir"
  found=1
done
if [ "$found" -eq 0 ]; then
  echo "no keys directory below $tree/share/qarvenix/" >&2
  exit 1
fi
