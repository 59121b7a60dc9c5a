#!/usr/bin/env bash
# Tells whether Windows will show a signer's name as the publisher or
# "알 수 없는 게시자", for the download page and the release notes:
#
#   bash release/signing-case.sh [--token] [--roots FILE] CERTS.pem|SIGNED.exe
#
# CERTS.pem holds the signing certificate first, then any others given with
# it (its chain); SIGNED.exe gives the certificates that its signature
# carries, its signer's first. Prints one line, "bought: WHY" or
# "self-made: WHY":
# - a self-issued certificate is self-made;
# - a chain that reaches a root of FILE (default: this machine's roots) is
#   bought;
# - a chain that ends in a root given with it, which FILE does not hold, is
#   self-made (a community's own CA);
# - otherwise the key's place decides: CAs issue code signing keys on
#   hardware only, so a key on a token (--token) is bought, one in a file
#   self-made.
set -euo pipefail

fail() {
  echo "signing-case: $*" >&2
  exit 1
}
usage() {
  echo "usage: bash release/signing-case.sh [--token] [--roots FILE] CERTS.pem|SIGNED.exe" >&2
  exit 2
}

token=0 roots=/etc/ssl/certs/ca-certificates.crt
while (($# > 1)); do
  case $1 in
    --token)
      token=1
      shift
      ;;
    --roots)
      [ $# -ge 3 ] || usage
      roots=$2
      shift 2
      ;;
    *) usage ;;
  esac
done
[ $# -eq 1 ] || usage
[ -f "$1" ] || fail "no such file: $1"
if [ "$(head -c 2 -- "$1")" = MZ ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  osslsigncode extract-signature -pem -in "$1" -out "$work/signature.pem" >/dev/null 2>&1 ||
    fail "$1 carries no signature"
  openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/carried.pem" 2>/dev/null ||
    fail "the signature of $1 does not parse"
  # The signer is the carried certificate with the serial number that the
  # signature's signer information names.
  serial=$(openssl pkcs7 -in "$work/signature.pem" -print 2>/dev/null |
    sed -n '/signer_info:/,$ s/^ *serial: *0x//p' | head -n 1)
  awk -v dir="$work" '/BEGIN CERTIFICATE/ { n++ } n { print > (dir "/cert." n ".pem") }' \
    "$work/carried.pem"
  leaf=""
  for each in "$work"/cert.*.pem; do
    s=$(openssl x509 -in "$each" -noout -serial 2>/dev/null) || continue
    s=${s#serial=}
    if [ "${s#"${s%%[!0]*}"}" = "${serial#"${serial%%[!0]*}"}" ]; then
      leaf=$(cat "$each")
      break
    fi
  done
  [ -n "$leaf" ] || fail "the signature of $1 carries no certificate of its signer"
  certs=$(printf '%s\n' "$leaf" && cat "$work/carried.pem")
else
  certs=$(cat -- "$1")
  leaf=$(openssl x509 <<<"$certs" 2>/dev/null) || fail "$1 holds no PEM certificate"
fi

subject=$(openssl x509 -noout -subject -nameopt RFC2253 <<<"$leaf")
issuer=$(openssl x509 -noout -issuer -nameopt RFC2253 <<<"$leaf")
# Dates are not judged here: a time-stamped signature outlives its certificate.
verify=(openssl verify -no_check_time -purpose any)
if [ "${subject#subject=}" = "${issuer#issuer=}" ]; then
  echo "self-made: the certificate is self-issued"
elif [ -f "$roots" ] && "${verify[@]}" -CAfile "$roots" -untrusted <(printf '%s\n' "$certs") \
  <(printf '%s\n' "$leaf") >/dev/null 2>&1; then
  echo "bought: its chain reaches a root that this machine trusts"
elif "${verify[@]}" -CAfile <(printf '%s\n' "$certs") <(printf '%s\n' "$leaf") >/dev/null 2>&1; then
  echo "self-made: its chain ends in a root given with it, which this machine does not trust"
elif ((token)); then
  echo "bought: its issuer is unknown here and its key is on a token"
else
  echo "self-made: its issuer is unknown here and its key is in a file"
fi
