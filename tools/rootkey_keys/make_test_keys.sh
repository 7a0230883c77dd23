#!/bin/sh
# Makes the test values of the device-root-key applications' built-in keys with the openssl
# command line: the certificate authority's RSA-2048 and P-521 keys and the provisioning
# server's RSA-2048 key. The public halves (DER SubjectPublicKeyInfo) are what a build embeds
# by default (rootkey/keys/); the private halves are test data (rootkey/tests/data/), used to
# sign the certificates and requests that the tests make. A device build names its own public
# keys through the ROOTKEY_*_KEY_DER cache variables instead.
#
# Usage: tools/rootkey_keys/make_test_keys.sh [repository root]
set -eu
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
pub="$root/rootkey/keys"
priv="$root/rootkey/tests/data"
mkdir -p "$pub" "$priv"

make_rsa() {
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$priv/$1.pem"
    openssl pkey -in "$priv/$1.pem" -pubout -outform DER -out "$pub/$1_pub.der"
}

make_rsa test_ca_rsa
make_rsa test_server_rsa
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -pkeyopt ec_param_enc:named_curve \
    -out "$priv/test_ca_ec.pem"
openssl pkey -in "$priv/test_ca_ec.pem" -pubout -outform DER -out "$pub/test_ca_ec_pub.der"
