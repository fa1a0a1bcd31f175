#!/usr/bin/env bash
# Makes TLS test material into DIR: a CA ("ca.zq.qarvenix.pem") and ECDSA
# prime256v1 keys and certificates for a server ("srv.zq.qarvenix.key",
# "srv.zq.qarvenix.cert") and a client ("cln.zq.qarvenix.key",
# "cln.zq.qarvenix.cert"), each certificate carrying its name as the subject's
# CN and as subjectAltName DNS. Files that exist already are kept, so running
# it again changes nothing. For tests and demos only: the keys are
# unencrypted.
#
#   usage: scripts/make_test_keys.sh DIR
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir="$1"
mkdir -p "$dir"
cd "$dir"
umask 077

days=3650
ca_key="ca.zq.qarvenix.key"
ca_cert="ca.zq.qarvenix.pem"

make_key() {
  [ -s "$1" ] || openssl ecparam -name prime256v1 -genkey -noout -out "$1"
}

if [ ! -s "$ca_cert" ]; then
  make_key "$ca_key"
  openssl req -new -x509 -sha256 -days "$days" -key "$ca_key" -out "$ca_cert" \
    -subj "/O=qarvenix/CN=ca.zq.qarvenix" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
fi

# make_cert NAME USAGE: NAME.key and NAME.cert, issued by the CA.
make_cert() {
  local name="$1" usage="$2"
  [ -s "$name.cert" ] && return 0
  make_key "$name.key"
  local ext
  ext="$(mktemp)"
  printf '%s\n' \
    "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyAgreement" \
    "extendedKeyUsage=$usage" \
    "subjectAltName=DNS:$name" >"$ext"
  openssl req -new -sha256 -key "$name.key" -subj "/O=qarvenix/CN=$name" -out "$name.csr"
  openssl x509 -req -sha256 -days "$days" -in "$name.csr" -CA "$ca_cert" -CAkey "$ca_key" \
    -CAcreateserial -extfile "$ext" -out "$name.cert" 2>/dev/null
  rm -f "$name.csr" "$ext"
}

make_cert srv.zq.qarvenix serverAuth
make_cert cln.zq.qarvenix clientAuth
