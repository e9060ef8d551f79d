#!/bin/bash
# Makes the certificates of the TLS end-to-end tests in the folder $1:
#   ca.pem                    a CA ("Export Test CA")
#   ca_dir/                   the same CA in OpenSSL's hashed layout (<subject hash>.0)
#   node.pem, node.key        a server certificate that ca.pem signed
#   other_ca.pem/.key         another CA of the same name, with a key of its own
#   other_node.pem/.key       a server certificate that other_ca signed: it names
#                             the trusted CA as its issuer, only the signature tells
#   expired.pem/.key          signed by ca.pem, valid only in January 2020
#   self_expired.pem/.key     a certificate that signs itself, valid only in
#                             January 2020
#   unrelated_ca.pem/.key     a CA of another name ("Unrelated Test CA")
#   unrelated_ca_dir/         that CA in the hashed layout
#   client.pem/.key           a client certificate that ca.pem signed (PEM)
#   client.der, client_key.der  the same in ASN.1 (DER)
#   other_client.pem/.key     a client certificate that other_ca signed
# Every key is an EC P-256 key: quick to make.
set -euo pipefail
cd "$1"

cat >certs.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[leaf_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
# No key identifiers: a certificate names its CA by the name alone.
subjectKeyIdentifier = none
authorityKeyIdentifier = none
# A certificate that signs itself: no key usage, which would have to allow
# signing certificates for it to count as its own issuer.
[self_ext]
basicConstraints = critical,CA:FALSE
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = none
authorityKeyIdentifier = none
[ca]
default_ca = signer
[signer]
database = index.txt
serial = serial
new_certs_dir = issued
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
CNF

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ca() {  # ca <name> [<subject>]: a self-signed CA certificate <name>.pem with the key <name>.key
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -subj "/CN=${2:-Export Test CA}" -days 30 \
        -config certs.cnf -extensions ca_ext -out "$1.pem"
}
leaf() {  # leaf <name> <ca>: <name>.pem/.key signed by <ca>
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=$1" -config certs.cnf -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
        -extfile certs.cnf -extensions leaf_ext -out "$1.pem" 2>/dev/null
}

ca ca
ca other_ca
ca unrelated_ca "Unrelated Test CA"
leaf node ca
leaf other_node other_ca
leaf client ca
leaf other_client other_ca
openssl x509 -in client.pem -outform DER -out client.der
openssl pkey -in client.key -outform DER -out client_key.der

# x509 -req can only date a certificate from now; the CA command takes any dates.
key expired.key
openssl req -new -key expired.key -subj "/CN=expired" -config certs.cnf -out expired.csr
mkdir -p issued
: >index.txt
echo 01 >serial
openssl ca -batch -notext -config certs.cnf -extfile certs.cnf -extensions leaf_ext \
    -startdate 20200101000000Z -enddate 20200201000000Z -in expired.csr -out expired.pem 2>/dev/null
key self_expired.key
openssl req -new -key self_expired.key -subj "/CN=self_expired" -config certs.cnf \
    -out self_expired.csr
openssl ca -batch -notext -selfsign -keyfile self_expired.key -config certs.cnf \
    -extfile certs.cnf -extensions self_ext -startdate 20200101000000Z -enddate 20200201000000Z \
    -in self_expired.csr -out self_expired.pem 2>/dev/null

for name in ca unrelated_ca; do
    mkdir -p "${name}_dir"
    cp "$name.pem" "${name}_dir/$(openssl x509 -subject_hash -noout -in "$name.pem").0"
done
