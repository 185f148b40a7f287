#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a throw-away CA and a server certificate for 127.0.0.1 signed by it,
# in DIR: ca.pem (the CA to trust), cert.pem and key.pem (the server's), and
# capath/ (ca.pem under its hashed name, for a CA directory).
set -e
dir=$1
[ -n "$dir" ] || { echo "usage: make_test_ca.sh DIR" >&2; exit 2; }
mkdir -p "$dir/capath"
cd "$dir"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -days 2 -subj "/CN=tavi test CA" -keyout ca.key -out ca.pem 2>/dev/null
openssl req $ec -subj "/CN=127.0.0.1" -keyout key.pem -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out cert.pem 2>/dev/null
cp ca.pem capath/
openssl rehash capath >/dev/null 2>&1 || \
    ln -sf ca.pem "capath/$(openssl x509 -hash -noout -in ca.pem).0"
