#!/usr/bin/env bash
# Signs a Windows program with osslsigncode, for release.sh and the release
# workflow's sign job:
#
#   bash release/sign-exe.sh SIGNING --check
#   bash release/sign-exe.sh SIGNING [--timestamp-url URL] IN.exe OUT.exe
#
#   SIGNING: --sign-pkcs12 FILE [--sign-password-file FILE]
#          | --sign-cert FILE --sign-key FILE [--sign-password-file FILE]
#          | --sign-pkcs11-module MODULE --sign-pkcs11-key URI --sign-cert CHAIN
#            [--sign-pin-file FILE]
#
# --check loads the signing material with its password or PIN and prints
# the signer's subject ("CN=a,O=b"); signing does the same first, then
# writes OUT.exe and makes sure that its signature is all it adds to IN.exe.
# A .pfx in the legacy format (RC2-40: OpenSSL 1.x, older Windows exports)
# is read through OpenSSL's legacy provider. The password and the PIN are
# read from their files by the tools themselves and never appear on a
# command line or in any output. Exit status 0 when done, 1 when refused or
# failed, 2 for a wrong call.
set -euo pipefail

fail() {
  echo "sign-exe: $*" >&2
  exit 1
}
usage() {
  sed -n '4,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

p12="" cert="" key="" password_file="" pkcs11_module="" pkcs11_key="" pin_file=""
timestamp_url="" check_only=0 files=()
while (($#)); do
  case $1 in
    --check)
      check_only=1
      shift
      continue
      ;;
    --*) [ $# -ge 2 ] || usage ;;
    *)
      files+=("$1")
      shift
      continue
      ;;
  esac
  case $1 in
    --sign-pkcs12) p12=$2 ;;
    --sign-cert) cert=$2 ;;
    --sign-key) key=$2 ;;
    --sign-password-file) password_file=$2 ;;
    --sign-pkcs11-module) pkcs11_module=$2 ;;
    --sign-pkcs11-key) pkcs11_key=$2 ;;
    --sign-pin-file) pin_file=$2 ;;
    --timestamp-url) timestamp_url=$2 ;;
    *) usage ;;
  esac
  shift 2
done
if ((check_only)); then ((${#files[@]} == 0)) || usage; else ((${#files[@]} == 2)) || usage; fi

# --- The options --------------------------------------------------------------

[ -n "$p12$cert$key$pkcs11_module$pkcs11_key" ] || fail "nothing to sign with: give --sign-pkcs12, --sign-cert and --sign-key, or a token"
[ -z "$password_file" ] || [ -f "$password_file" ] || fail "no such password file: $password_file"
[ -z "$pin_file" ] || [ -f "$pin_file" ] || fail "no such PIN file: $pin_file"
pkcs11=0
[ -z "$pkcs11_module$pkcs11_key" ] || pkcs11=1
if [ -n "$p12" ] && [ -n "$cert$key" ]; then
  fail "sign with either --sign-pkcs12 or --sign-cert and --sign-key, not both"
fi
if ((pkcs11)); then
  [ -z "$p12$key" ] || fail "sign with a token (--sign-pkcs11-*) or with key files, not both"
  if [ -z "$pkcs11_module" ] || [ -z "$pkcs11_key" ] || [ -z "$cert" ]; then
    fail "--sign-pkcs11-module, --sign-pkcs11-key and --sign-cert go together"
  fi
  [ -z "$password_file" ] || fail "a token's PIN goes in --sign-pin-file"
  # A PIN inside the key's address would sit on the signing tool's command line.
  [[ ! $pkcs11_key =~ [?\;]pin- ]] ||
    fail "--sign-pkcs11-key holds a PIN: put the PIN in --sign-pin-file instead"
  [[ $pkcs11_key == pkcs11:* ]] || fail "--sign-pkcs11-key is not a pkcs11: address: $pkcs11_key"
elif [ -z "$p12" ] && { [ -z "$cert" ] || [ -z "$key" ]; }; then
  fail "--sign-cert and --sign-key go together"
fi
[ -z "$pin_file" ] || ((pkcs11)) || fail "--sign-pin-file is for a token's key (--sign-pkcs11-key)"
for f in "$p12" "$cert" "$key" "$pkcs11_module"; do
  [ -z "$f" ] || [ -f "$f" ] || fail "no such file: $f"
done
if ((!check_only)); then
  [ -f "${files[0]}" ] || fail "no such file: ${files[0]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"

# --- The signing material, loaded with its password or PIN --------------------

passin=(-passin pass:)
[ -z "$password_file" ] || passin=(-passin "file:$password_file")
signer=""
if [ -n "$p12" ]; then
  if ! signer=$(openssl pkcs12 -in "$p12" "${passin[@]}" -nokeys -clcerts 2>"$work/load.log" |
    openssl x509 -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null); then
    # The MAC is checked first, with SHA-1, whatever the format: only then
    # does the cipher of an old file stop OpenSSL 3 without its legacy
    # provider.
    grep -q 'Mac verify error' "$work/load.log" &&
      fail "the PKCS#12 file does not load: wrong password (--sign-password-file)"
    grep -Eqi 'unsupported|RC2|RC4|40-?bit' "$work/load.log" ||
      fail "the PKCS#12 file does not load: not a certificate with its key"
    # Two commands: OpenSSL 3's -export reads its key and its certificates
    # from -in one after the other, which a pipe cannot give twice.
    convert="openssl pkcs12 -legacy -in old.pfx -nodes -out old.pem && openssl pkcs12 -export -in old.pem -out new.pfx (then delete old.pem: it holds the key without a password)"
    signer=$(openssl pkcs12 -legacy -in "$p12" "${passin[@]}" -nokeys -clcerts 2>/dev/null |
      openssl x509 -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null) ||
      fail "the PKCS#12 file is in the legacy format (RC2-40, from OpenSSL 1.x or an older Windows export), which this machine's OpenSSL cannot read without its legacy provider: convert it once with: $convert"
    # osslsigncode gets the same certificate and key in today's format, in
    # files of this run that only its user can read, under the same password.
    pass_args=(-passout pass:)
    [ -z "$password_file" ] || pass_args=(-passout "file:$password_file")
    (umask 077 && openssl pkcs12 -legacy -in "$p12" "${passin[@]}" -nodes -out "$work/material.pem" 2>/dev/null &&
      openssl pkcs12 -export -in "$work/material.pem" -out "$work/modern.p12" "${pass_args[@]}" 2>/dev/null) ||
      fail "the PKCS#12 file is in the legacy format (RC2-40) and could not be read whole: convert it once with: $convert"
    rm -f "$work/material.pem"
    p12="$work/modern.p12"
    echo "sign-exe: note: the PKCS#12 file is in the legacy format (RC2-40); read through OpenSSL's legacy provider" >&2
  fi
elif ((pkcs11)); then
  # libp11's engine, which osslsigncode and openssl load from OpenSSL's
  # engine folder; the module is the token's or the service's.
  engine="$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so"
  [ -f "$engine" ] ||
    fail "no PKCS#11 engine at $engine (Debian's libengine-pkcs11-openssl: bash scripts/install-deps.sh --release)"
  cert_key=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) ||
    fail "the certificate chain does not load (PEM, the signing certificate first): $cert"
  pin_args=(-passin pass:)
  [ -z "$pin_file" ] || pin_args=(-passin "file:$pin_file")
  key_pub=$(PKCS11_MODULE_PATH=$pkcs11_module openssl pkey -engine pkcs11 -inform engine \
    -in "$pkcs11_key" "${pin_args[@]}" -pubout </dev/null 2>/dev/null) ||
    fail "the token's key does not load: wrong PIN, wrong module, or no such key ($pkcs11_key)"
  [ "$cert_key" = "$key_pub" ] || fail "the token's key does not belong to the certificate"
  signer=$(openssl x509 -in "$cert" -noout -subject -nameopt utf8,sep_comma_plus)
else
  cert_key=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null ||
    openssl x509 -inform DER -in "$cert" -noout -pubkey 2>/dev/null) ||
    fail "the certificate does not load: $cert"
  key_pub=$(openssl pkey -in "$key" "${passin[@]}" -pubout 2>/dev/null) ||
    fail "the key does not load: wrong password, or not a private key"
  [ "$cert_key" = "$key_pub" ] || fail "the key does not belong to the certificate"
  signer=$(openssl x509 -in "$cert" -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null ||
    openssl x509 -inform DER -in "$cert" -noout -subject -nameopt utf8,sep_comma_plus)
fi
signer=${signer#subject=}

if ((check_only)); then
  printf '%s\n' "$signer"
  exit 0
fi

# --- The signature -----------------------------------------------------------

in=${files[0]} out=${files[1]}
sign_args=(-h sha256 -n ZELKORA-Setup)
if [ -n "$p12" ]; then
  sign_args+=(-pkcs12 "$p12")
elif ((pkcs11)); then
  sign_args+=(-pkcs11engine "$engine" -pkcs11module "$pkcs11_module" -certs "$cert" -key "$pkcs11_key")
else
  sign_args+=(-certs "$cert" -key "$key")
fi
[ -z "$password_file" ] || sign_args+=(-readpass "$password_file")
[ -z "$pin_file" ] || sign_args+=(-readpass "$pin_file")
[ -z "$timestamp_url" ] || sign_args+=(-ts "$timestamp_url")
if ! osslsigncode sign "${sign_args[@]}" -in "$in" -out "$work/signed.exe" >"$work/sign.log" 2>&1; then
  cat "$work/sign.log" >&2
  fail "signing failed"
fi
# The signature is all that differs: taking it off gives the exe as built.
osslsigncode remove-signature -in "$work/signed.exe" -out "$work/stripped.exe" >/dev/null 2>&1 ||
  fail "the signed exe does not give its signature back"
cmp -s "$work/stripped.exe" "$in" || fail "the signed exe differs from the built one beyond its signature"
if ! { cp "$work/signed.exe" "$out.tmp.$$" && mv "$out.tmp.$$" "$out"; }; then
  rm -f "$out.tmp.$$"
  fail "could not write $out"
fi
printf '%s\n' "$signer"
