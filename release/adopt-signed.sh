#!/usr/bin/env bash
# Brings back a release's exe signed elsewhere (signtool on Windows with a
# USB token, a cloud signing service) into its release folder:
#
#   bash release/adopt-signed.sh [--ca FILE] [--update-key FILE [--update-key-pass-file FILE]]
#        DIST SIGNED.exe
#
# It takes SIGNED.exe only when taking its signature off gives the release's
# unsigned exe byte for byte, but for exactly the two header fields that
# signing rewrites (the PE checksum and the certificate-table entry), and
# its signature is whole: its digest is the
# file's, and its signer's signature checks out with the certificates it
# carries (--ca FILE adds a root that the signature leaves out; trust is
# reported, not required). Then it puts it in DIST as ZELKORA-Setup.exe, the
# unsigned one beside it as ZELKORA-Setup.unsigned.exe, and rewrites what
# names the exe: the download page (digest, size, signer), RELEASE.txt and
# SHA256SUMS; the live check compares with the folder's exe. A keyed
# release's update statement names the exe players get, so it is signed
# again for the signed exe with --update-key (required then) and checked with
# the program's own reader. A refusal, or any failure, leaves DIST as it was.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
exe=ZELKORA-Setup.exe
unsigned=ZELKORA-Setup.unsigned.exe

fail() {
  echo "adopt-signed: $*" >&2
  exit 1
}
usage() {
  echo "usage: bash release/adopt-signed.sh [--ca FILE] [--update-key FILE [--update-key-pass-file FILE]] DIST SIGNED.exe" >&2
  exit 2
}

ca="" update_key="" update_key_pass_file=""
while [[ ${1:-} == --* ]]; do
  [ $# -ge 2 ] || usage
  case $1 in
    --ca) ca=$2 ;;
    --update-key) update_key=$2 ;;
    --update-key-pass-file) update_key_pass_file=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -z "$ca" ] || [ -f "$ca" ] || fail "no such file: $ca"
[ $# -eq 2 ] || usage
dist=${1%/}
signed=$2
for f in RELEASE.txt "$exe" config.json; do
  [ -f "$dist/$f" ] || fail "$dist is not a release folder (release.sh --out): no $f"
done
[ -f "$signed" ] || fail "no such file: $signed"
statement="$exe.sig"
if [ -f "$dist/$statement" ]; then
  [ -n "$update_key" ] ||
    fail "$dist is a keyed release: its $statement names the unsigned exe; give --update-key FILE to sign it again for the signed one"
  [ -f "$update_key" ] || fail "no such update key file: $update_key"
  [ -z "$update_key_pass_file" ] || [ -f "$update_key_pass_file" ] ||
    fail "no such passphrase file: $update_key_pass_file"
elif [ -n "$update_key" ]; then
  fail "$dist has no $statement: its document names no updateKeys"
fi
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (bash scripts/install-deps.sh --release)"

# The release's build before any signature: kept beside a signed exe.
original="$dist/$exe"
[ ! -f "$dist/$unsigned" ] || original="$dist/$unsigned"

work=$(mktemp -d)
stage=""
old=""
restore() {
  if [ -n "$old" ] && [ -e "$old" ] && [ ! -e "$dist" ]; then
    mv "$old" "$dist"
  fi
  rm -rf "$work" "$stage" "$old"
}
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- 1. Nothing but a signature added -----------------------------------------

if ! osslsigncode extract-signature -pem -in "$signed" -out "$work/signature.pem" >/dev/null 2>&1; then
  fail "$signed carries no signature: sign it first (signtool sign /fd sha256 ...)"
fi
# Signing adds the signature at the end and rewrites exactly two header
# fields, the PE checksum and the certificate-table entry: nothing else may
# differ.
if ! why=$(python3 "$top/release/signed_exe.py" compare "$original" "$signed" 2>&1); then
  fail "$signed: $why"
fi

# --- 2. A whole signature -----------------------------------------------------

# The signature's own certificates stand in for roots: this checks that it is
# whole and made by its certificate's key, not whom Windows trusts.
openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/carried.pem" 2>/dev/null ||
  fail "the signature of $signed does not parse"
cat /etc/ssl/certs/ca-certificates.crt "$work/carried.pem" ${ca:+"$ca"} >"$work/roots.pem" 2>/dev/null ||
  cat "$work/carried.pem" ${ca:+"$ca"} >"$work/roots.pem"
if ! osslsigncode verify -CAfile "$work/roots.pem" -in "$signed" >"$work/verify.log" 2>&1; then
  grep -E 'MISMATCH|[Ee]rror:|failed' "$work/verify.log" | head -n 5 >&2 || true
  fail "the signature of $signed is not whole: its digest or its signer's signature does not check out"
fi
trusted="no: Windows shows \"알 수 없는 게시자\" unless the PC trusts its root"
if osslsigncode verify -in "$signed" >/dev/null 2>&1 ||
  { [ -n "$ca" ] && osslsigncode verify -CAfile "$ca" -in "$signed" >/dev/null 2>&1; }; then
  trusted="yes"
fi
# The signer: the carried certificate with the signer's serial number, its
# subject as release.sh reads one ("CN=a,O=b").
serial=$(sed -n "/Signer's certificate/,\$ s/^[[:space:]]*Serial *: *//p" "$work/verify.log" | head -n 1)
awk -v dir="$work" '/BEGIN CERTIFICATE/ { n++ } n { print > (dir "/cert." n ".pem") }' "$work/carried.pem"
signer=""
for each in "$work"/cert.*.pem; do
  s=$(openssl x509 -in "$each" -noout -serial 2>/dev/null) || continue
  s=${s#serial=}
  if [ "${s#"${s%%[!0]*}"}" = "${serial#"${serial%%[!0]*}"}" ]; then
    signer=$(openssl x509 -in "$each" -noout -subject -nameopt utf8,sep_comma_plus)
    break
  fi
done
[ -n "$signer" ] || fail "the signature of $signed carries no certificate of its signer"
signer=${signer#subject=}
# Whether Windows names the signer as the publisher: a key signed with
# elsewhere sits on a token or in a service, so a certificate that no root
# given with it or made by its owner stands for is a bought one.
signing=$(bash "$top/release/signing-case.sh" --token "$signed") ||
  fail "cannot tell what Windows shows for the signature of $signed"
signing=${signing%%:*}

# --- 3. Into the release ------------------------------------------------------

parent=$(dirname "$dist")
stage=$(mktemp -d "$parent/.adopt.XXXXXX")
cp -a "$dist/." "$stage/"
[ -f "$stage/$unsigned" ] || mv "$stage/$exe" "$stage/$unsigned"
cp "$signed" "$stage/$exe"

launcher_url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("launcherUrl", ""))' "$stage/config.json") ||
  fail "cannot read $dist/config.json"
# Where the mod comes from, for the page's footer, as release.sh names it:
# the manifest's address, else the document's mod or manifest address.
mod_url=$(python3 - "$stage/config.json" "$stage/manifest.json" <<'EOF'
import json, os, sys
def field(path, key):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        value = json.load(f).get(key)
    return value if isinstance(value, str) else ""
doc, manifest = sys.argv[1:]
print(field(manifest, "url") or field(doc, "modUrl") or field(doc, "manifestUrl"))
EOF
) || fail "cannot read the mod's address from $dist/config.json or manifest.json"
version=$(sed -n 's/^Version: //p' "$stage/BUILDINFO" 2>/dev/null | head -n 1)
contact=$(sed -n 's/^Contact: *//p' "$stage/RELEASE.txt" | head -n 1)
updates=unsigned
if [ -f "$stage/$statement" ]; then
  updates=signed
  # The same version, jar and mod address, for the signed exe; the release
  # command allowed an http document only for test services.
  read -r stated_version stated_mod_url < <(sed -n 2p "$stage/$statement" |
    python3 -c 'import json,sys; v=json.load(sys.stdin); print(v["version"], v.get("mod", {}).get("url", ""))') ||
    fail "cannot read $dist/$statement"
  jar_args=() verify_jar=()
  if [ -n "$stated_mod_url" ]; then
    jar=$(find "$stage" -maxdepth 1 -name '*.jar' -print -quit)
    [ -n "$jar" ] || fail "$dist has no jar, but its statement names one"
    jar_args=(--jar "$jar" --mod-url "$stated_mod_url") verify_jar=(--jar "$jar")
  fi
  http_args=()
  [[ $launcher_url != http://* ]] || http_args=(--allow-http)
  pass_args=()
  [ -z "$update_key_pass_file" ] || pass_args=(--pass-file "$update_key_pass_file")
  python3 "$top/release/update_keys.py" sign --key "$update_key" "${pass_args[@]}" \
    --config "$stage/config.json" --exe "$stage/$exe" "${jar_args[@]}" --version "$stated_version" \
    "${http_args[@]}" --out "$stage/$statement" >&2 ||
    fail "the update statement was not signed again (above)"
  tools="$top/build/release-tools"
  { cmake -S "$top" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF &&
    cmake --build "$tools" --target verify_statement; } >/dev/null ||
    fail "could not build the statement verifier (bash scripts/install-deps.sh --release)"
  "$tools/tools/verify_statement" --config "$stage/config.json" "$stage/$statement" \
    --exe "$stage/$exe" "${verify_jar[@]}" >/dev/null ||
    fail "the program does not take the new statement (above)"
  expires=$(sed -n 2p "$stage/$statement" |
    python3 -c 'import datetime,json,sys; print(datetime.datetime.fromtimestamp(json.load(sys.stdin)["expires"], datetime.timezone.utc).strftime("%Y-%m-%d"))')
  sed -i "s/^\(Updates:    signed: .*, expires \)[0-9-]*;/\1$expires;/" "$stage/RELEASE.txt"
  sed -i "s/^\(  $exe\.sig, \)[0-9]*\( bytes\)/\1$(stat -c %s "$stage/$statement")\2/" "$stage/RELEASE.txt"
fi
if [ -f "$stage/index.html" ]; then
  python3 "$top/release/download-page.py" --release "$stage" --launcher-url "$launcher_url" \
    --signer "$signer" --signing "$signing" --version "${version#0.0.0-dev}" --contact "$contact" \
    --mod-url "$mod_url" --updates "$updates" ||
    fail "could not write the download page"
fi

size=$(stat -c %s "$stage/$exe")
python3 - "$stage/RELEASE.txt" "$signer" "$size" "$trusted" "$signing" <<'EOF' || fail "could not rewrite RELEASE.txt"
import re, sys
path, signer, size, trusted, signing = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    text = f.read()
shown = ("            a bought certificate: Windows shows this signer as the publisher\n"
         if signing == "bought" else
         "            a self-made certificate: Windows shows \"알 수 없는 게시자\" (Unknown\n"
         "            publisher), as for an unsigned exe; the page tells players so\n")
signed = ("Signed:     by %s, elsewhere, brought back with adopt-signed.sh\n"
          "            (trusted by this machine's roots: %s)\n%s"
          "            ZELKORA-Setup.unsigned.exe is the same exe before signing\n"
          % (signer, trusted, shown))
text, n = re.subn(r"^Signed: .*\n(?:            .*\n)*", lambda m: signed, text, count=1, flags=re.M)
if n != 1:
    sys.exit("no Signed: line")
text = re.sub(r"^(  ZELKORA-Setup\.exe, )\d+( bytes)", lambda m: m.group(1) + size + m.group(2),
              text, flags=re.M)
with open(path + ".new", "w", encoding="utf-8") as f:
    f.write(text)
EOF
mv "$stage/RELEASE.txt.new" "$stage/RELEASE.txt"

mapfile -t files < <(find "$stage" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
(cd "$stage" && sha256sum -- "${files[@]}" >SHA256SUMS)
chmod 755 "$stage"
chmod 644 "$stage"/*

old="$stage.old"
mv "$dist" "$old"
mv "$stage" "$dist" || fail "could not put the release back at $dist"
stage=""
echo "Adopted: $dist/$exe, signed by $signer (trusted here: ${trusted%%:*})" >&2
echo "Upload it as RELEASE.txt says, with the new index.html, then run" \
  "bash release/check-live.sh --page-url PAGE $dist" >&2
