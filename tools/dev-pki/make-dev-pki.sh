#!/bin/sh
# Makes the development PKI in DIR (once; existing files are kept):
#   ca.pem / ca.key         a throw-away certificate authority
#   server.pem / server.key a certificate for every dev host, signed by that CA
#   release.key             the dev release signing key (Ed25519, PEM)
#   release.pub             its public key: 44 characters of base64 and a line feed
# Nothing here is ever committed; every build and every dev server makes its own.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
hosts="primary.kestrova.test backup.kestrova.test releases.kestrova.test profiles.kestrova.test localhost"

if [ ! -s ca.pem ] || [ ! -s ca.key ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Kestrova dev CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  rm -f server.pem
fi
if [ ! -s server.pem ] || [ ! -s server.key ]; then
  san=""
  for h in $hosts; do san="${san:+$san,}DNS:$h"; done
  san="$san,IP:127.0.0.1"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=primary.kestrova.test" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -out server.pem -days 825 -extfile server.ext 2>/dev/null
  rm -f server.csr server.ext ca.srl
fi
if [ ! -s release.key ] || [ ! -s release.pub ]; then
  openssl genpkey -algorithm ed25519 -out release.key
  # The raw public key is the last 32 bytes of the DER SubjectPublicKeyInfo.
  openssl pkey -in release.key -pubout -outform DER | tail -c 32 | openssl base64 -A > release.pub
  echo >> release.pub
fi
chmod 600 ca.key server.key release.key
