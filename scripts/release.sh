#!/usr/bin/env bash
# Makes a community's release folder in one command: the installer built
# from its configuration document, optionally signed, the mod manifest, the
# checksums and a note of what to upload where.
#
#   bash scripts/release.sh --config community.json
#        [--mod brambleholt-ui.jar [--mod-url URL]]
#        [--sign-pkcs12 FILE [--sign-password-file FILE]
#         | --sign-cert FILE --sign-key FILE [--sign-password-file FILE]]
#        [--timestamp-url URL] [--out DIR]
#        [--github-api URL] [--modrinth-api URL]
#
# The folder (default dist/ in the checkout) is made beside its final place
# and put there only when everything succeeded; an earlier release folder
# there is replaced, any other existing folder is refused. Every input is
# checked before the build: a document the program would refuse, a missing
# jar, a certificate or key that does not load, a wrong password. The
# password is read from its file by the tools themselves and never appears
# on a command line or in any output.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
program_name="ZELKORA-Setup"

fail() {
  echo "release: $*" >&2
  exit 1
}
usage() {
  sed -n '6,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

config="" mod="" mod_url="" p12="" cert="" key="" password_file="" timestamp_url=""
out="$top/dist" github_api="" modrinth_api=""
while (($#)); do
  [ $# -ge 2 ] || usage
  case $1 in
    --config) config=$2 ;;
    --mod) mod=$2 ;;
    --mod-url) mod_url=$2 ;;
    --sign-pkcs12) p12=$2 ;;
    --sign-cert) cert=$2 ;;
    --sign-key) key=$2 ;;
    --sign-password-file) password_file=$2 ;;
    --timestamp-url) timestamp_url=$2 ;;
    --out) out=$2 ;;
    --github-api) github_api=$2 ;;
    --modrinth-api) modrinth_api=$2 ;;
    *) usage ;;
  esac
  shift 2
done

# --- The inputs, all before the build --------------------------------------

[ -n "$config" ] || usage
[ -f "$config" ] || fail "no such configuration document: $config"
[ -z "$mod" ] || [ -f "$mod" ] || fail "no such mod jar: $mod"
[ -z "$password_file" ] || [ -f "$password_file" ] || fail "no such password file: $password_file"
if [ -n "$p12" ] && [ -n "$cert$key" ]; then
  fail "sign with either --sign-pkcs12 or --sign-cert and --sign-key, not both"
fi
if [ -n "$cert$key" ] && { [ -z "$cert" ] || [ -z "$key" ]; }; then
  fail "--sign-cert and --sign-key go together"
fi
signing=0
[ -z "$p12$cert" ] || signing=1
((signing)) || [ -z "$password_file$timestamp_url" ] ||
  fail "--sign-password-file and --timestamp-url need a certificate to sign with"
for f in "$p12" "$cert" "$key"; do
  [ -z "$f" ] || [ -f "$f" ] || fail "no such file: $f"
done

# An existing folder is replaced only when it is an earlier release.
if [ -e "$out" ] && [ ! -f "$out/RELEASE.txt" ] && [ -n "$(ls -A "$out" 2>/dev/null || echo x)" ]; then
  fail "$out exists and is not a release folder: choose another --out or remove it"
fi

echo "Checking the configuration document" >&2
tools="$top/build/release-tools"
cmake -S "$top" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF >/dev/null ||
  fail "could not configure the native build of the document checker (bash scripts/install-deps.sh)"
cmake --build "$tools" --target check_document >/dev/null ||
  fail "could not build the document checker"
check_document="$tools/check_document"
fields=$("$check_document" config "$config") ||
  fail "the program would refuse this configuration document"
# The fields as the program reads them.
field() { sed -n "s/^$1=//p" <<<"$fields"; }
launcher_url=$(field launcherUrl)
manifest_url=$(field manifestUrl)
doc_mod_url=$(field modUrl)

if [ -n "$mod" ]; then
  [ -n "$manifest_url" ] ||
    fail "the document has no manifestUrl: players would never read the manifest of --mod"
  [ -n "$mod_url" ] || mod_url=$doc_mod_url
  [ -n "$mod_url" ] || fail "no address for the mod: give --mod-url or set modUrl in the document"
elif [ -n "$manifest_url" ]; then
  echo "release: note: the document names manifestUrl $manifest_url; keep a manifest there (--mod makes one)" >&2
fi

# The signing material, loaded once with the password before the build.
passin=(-passin pass:)
[ -z "$password_file" ] || passin=(-passin "file:$password_file")
signer=""
if [ -n "$p12" ]; then
  signer=$(openssl pkcs12 -in "$p12" "${passin[@]}" -nokeys -clcerts 2>/dev/null |
    openssl x509 -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null) ||
    fail "the PKCS#12 file does not load: wrong password, or not a certificate with its key"
elif [ -n "$cert" ]; then
  cert_key=$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null ||
    openssl x509 -inform DER -in "$cert" -noout -pubkey 2>/dev/null) ||
    fail "the certificate does not load: $cert"
  key_pub=$(openssl pkey -in "$key" "${passin[@]}" -pubout 2>/dev/null) ||
    fail "the key does not load: wrong password, or not a private key"
  [ "$cert_key" = "$key_pub" ] || fail "the key does not belong to the certificate"
  signer=$(openssl x509 -in "$cert" -noout -subject -nameopt utf8,sep_comma_plus 2>/dev/null ||
    openssl x509 -inform DER -in "$cert" -noout -subject -nameopt utf8,sep_comma_plus)
fi

# --- The release, in a folder beside its final place ------------------------

mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$(dirname "$out")/.release.XXXXXX")
old=""
trap 'rm -rf "$stage"' EXIT

cp "$config" "$stage/config.json"
api_args=()
[ -z "$github_api" ] || api_args+=(--github-api "$github_api")
[ -z "$modrinth_api" ] || api_args+=(--modrinth-api "$modrinth_api")

echo "Building $program_name.exe" >&2
exe=$(bash "$top/scripts/build-exe.sh" --config "$stage/config.json" \
  --build-dir "$top/build/release-windows" "${api_args[@]}" | tail -n 1)
prefix=$(sed -n 's/^ZELKORA_MINGW_PREFIX:[A-Z]*=//p' "$top/build/release-windows/CMakeCache.txt")

if ((signing)); then
  echo "Signing" >&2
  cp "$exe" "$stage/$program_name.unsigned.exe"
  sign_args=(-h sha256 -n "$program_name")
  if [ -n "$p12" ]; then
    sign_args+=(-pkcs12 "$p12")
  else
    sign_args+=(-certs "$cert" -key "$key")
  fi
  [ -z "$password_file" ] || sign_args+=(-readpass "$password_file")
  [ -z "$timestamp_url" ] || sign_args+=(-ts "$timestamp_url")
  if ! osslsigncode sign "${sign_args[@]}" -in "$exe" -out "$stage/$program_name.exe" \
    >"$stage/sign.log" 2>&1; then
    cat "$stage/sign.log" >&2
    fail "signing failed"
  fi
  rm -f "$stage/sign.log"
  # The signature is all that differs: taking it off gives the built exe.
  osslsigncode remove-signature -in "$stage/$program_name.exe" -out "$stage/stripped.exe" \
    >/dev/null 2>&1 || fail "the signed exe does not give its signature back"
  cmp -s "$stage/stripped.exe" "$exe" || fail "the signed exe differs from the built one beyond its signature"
  rm -f "$stage/stripped.exe"
else
  cp "$exe" "$stage/$program_name.exe"
fi

if [ -n "$mod" ]; then
  jar_name=$(basename "$mod")
  cp "$mod" "$stage/$jar_name"
  python3 -c 'import hashlib, json, sys
with open(sys.argv[1], "rb") as f:
    digest = hashlib.sha1(f.read()).hexdigest()
with open(sys.argv[3], "w", encoding="utf-8") as f:
    json.dump({"url": sys.argv[2], "sha1": digest}, f, ensure_ascii=False)
    f.write("\n")' "$mod" "$mod_url" "$stage/manifest.json"
  "$check_document" manifest "$stage/manifest.json" >/dev/null ||
    fail "the program would refuse the manifest written"
fi

# The players' download page (index.html and the launcher's picture), from
# this release's exe, document, signer and version.
echo "Writing the download page" >&2
python3 "$top/scripts/download-page.py" --release "$stage" --launcher-url "$launcher_url" \
  --signer "${signer#subject=}" --version "${version:-}" ||
  fail "could not write the download page"

# --- RELEASE.txt and SHA256SUMS --------------------------------------------

size() { stat -c %s "$1"; }
commit=$(git -C "$top" rev-parse HEAD 2>/dev/null || echo unknown)
dirty=""
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  dirty=" with uncommitted changes: others cannot rebuild this exe from the commit alone"
  echo "release: warning: the checkout has uncommitted changes; the exe cannot be rebuilt from commit $commit alone" >&2
fi
origin=$(git -C "$top" remote get-url origin 2>/dev/null || echo "<the ZELKORA-Setup repository>")
rebuild=(bash scripts/reproduce.sh --config RELEASE/config.json --against "RELEASE/$program_name.exe"
  "${api_args[@]}")

exe_size=$(size "$stage/$program_name.exe")
{
  echo "$program_name release"
  echo
  echo "Source:     commit $commit$dirty"
  echo "Document:   config.json (compiled in)"
  [ -z "$github_api" ] || echo "GitHub API: $github_api"
  [ -z "$modrinth_api" ] || echo "Modrinth API: $modrinth_api"
  echo "Libraries:  $(tr '\n' ' ' <"$prefix/versions.txt" 2>/dev/null | sed 's/ $//')"
  if ((signing)); then
    echo "Signed:     SHA-256, by ${signer#subject=}${timestamp_url:+, time-stamped by $timestamp_url}"
    echo "            $program_name.unsigned.exe is the same exe before signing"
  else
    echo "Signed:     no"
  fi
  echo
  echo "Upload:"
  if [ -n "$launcher_url" ]; then
    echo "  $program_name.exe -> $launcher_url"
  else
    echo "  $program_name.exe -> wherever players download it (launcherUrl is empty: no self-update)"
  fi
  if [ -n "$mod" ]; then
    echo "  $jar_name -> $mod_url"
    echo "  manifest.json -> $manifest_url"
  elif [ -n "$manifest_url" ]; then
    echo "  (the document names manifestUrl $manifest_url: keep a manifest there; --mod makes one)"
  fi
  echo
  echo "What each player's start downloads from these addresses:"
  echo "  $program_name.exe, $exe_size bytes, at every start of the installed copy (the update check)"
  if [ -n "$mod" ]; then
    echo "  manifest.json, $(size "$stage/manifest.json") bytes, at every start;"
    echo "  $jar_name, $(size "$mod") bytes, only when the player's copy differs from it"
  elif [ -n "$doc_mod_url" ]; then
    echo "  the mod jar at $doc_mod_url, whole, at every start (no manifest names its digest)"
  fi
  echo
  echo "Check these files:  sha256sum -c SHA256SUMS"
  echo
  echo "Rebuild the exe from the source and compare (several minutes; the mingw"
  echo "libraries are rebuilt too, and a signature is taken off before comparing):"
  echo "  git clone $origin zelkora && cd zelkora && git checkout $commit"
  echo "  ${rebuild[*]}"
  echo "where RELEASE is this folder."
} >"$stage/RELEASE.txt"

(cd "$stage" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)

# --- In place ---------------------------------------------------------------

chmod 755 "$stage"
chmod 644 "$stage"/*
if [ -e "$out" ]; then
  old="$stage.old"
  mv "$out" "$old"
fi
if ! mv "$stage" "$out"; then
  [ -z "$old" ] || mv "$old" "$out"
  fail "could not put the release in place at $out"
fi
[ -z "$old" ] || rm -rf "$old"
echo "Release written to $out" >&2
cat "$out/RELEASE.txt"
