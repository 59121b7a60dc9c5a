#!/usr/bin/env bash
# Makes a community's release folder in one command: the installer built
# from its configuration document, optionally signed, the update statement
# that keyed builds require, the mod manifest, the checksums, the build
# record and a note of what to upload where. See usage() below for the
# options.
#
# The folder (default dist/ in the checkout; releases/VERSION keeps each
# release) is made beside its final place and put there only when
# everything succeeded; an earlier release folder there is replaced, any
# other existing folder is refused, and an interruption while the new one
# takes its place leaves the earlier one. Every input is checked before the
# build: a document the program would refuse or that would ship a broken or
# unsafe installer, a missing jar, a certificate or key that does not load,
# a wrong password or PIN, a malformed version, a signing file that git
# would commit. The password and the PIN are read from their files by the
# tools themselves and never appear on a command line or in any output.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
program_name="ZELKORA-Setup"

fail() {
  echo "release: $*" >&2
  exit 1
}
usage() {
  cat >&2 <<'EOF'
bash release/release.sh --config community.json [--version VERSION]
     [--mod brambleholt-ui.jar [--mod-url URL]]
     [--sign-pkcs12 FILE [--sign-password-file FILE]
      | --sign-cert FILE --sign-key FILE [--sign-password-file FILE]
      | --sign-pkcs11-module MODULE --sign-pkcs11-key URI --sign-cert CHAIN
        [--sign-pin-file FILE]]
     [--signing bought|self-made] [--timestamp-url URL] [--contact URL] [--out DIR]
     [--update-key FILE [--update-key-pass-file FILE] [--expires-days N] | --unsigned-statement]
     [--github-api URL] [--modrinth-api URL] [--allow-http] [--build-root] [--no-refresh]
bash release/release.sh --refresh-statement DIR --update-key FILE
     [--update-key-pass-file FILE] [--expires-days N] [--allow-http]

--version: MAJOR.MINOR.PATCH[.BUILD][-LABEL], in the exe's properties
  (default 0.0.0-dev). --sign-pkcs11-*: a key that stays on its token or in
  its cloud service, through the service's PKCS#11 module (a .so file);
  CHAIN is the signing certificate first, then its issuers. --signing: what
  Windows shows players as the publisher, said on the download page; by
  default read from the signature (release/signing-case.sh). --contact: where
  the download page sends players who need the admins (a Discord invite, a
  cafe). --allow-http: accept http:// addresses in the document, for test
  services only. --build-root: build in a Debian 12 build root on Debian 12
  too (other systems always do). --no-refresh: build in the current build
  root even when Debian has updated its packages. --update-key: the release
  key (release/update-keys.sh new) that signs ZELKORA-Setup.exe.sig, which
  a document with updateKeys requires; its passphrase comes from
  --update-key-pass-file or a prompt. --expires-days: the statement's
  lifetime (default 180, at most 400). --unsigned-statement: for a keyed
  document, ZELKORA-Setup.exe.statement, to be signed elsewhere (the
  workflows' sign job, update-keys.html) instead. --refresh-statement: the release
  folder DIR signed again, same exe, jar and version, with a new expiry.
EOF
  exit 2
}

config="" mod="" mod_url="" timestamp_url="" contact="" signing_case="" sign_options=()
update_key="" update_key_pass_file="" expires_days="" refresh_dir="" unsigned_statement=0
out="$top/dist" github_api="" modrinth_api="" version="" allow_http=0 build_root_args=()
while (($#)); do
  if [ "$1" = --build-root ] || [ "$1" = --no-refresh ]; then
    build_root_args+=("$1")
    shift
    continue
  fi
  if [ "$1" = --allow-http ]; then
    allow_http=1
    shift
    continue
  fi
  if [ "$1" = --unsigned-statement ]; then
    unsigned_statement=1
    shift
    continue
  fi
  [ $# -ge 2 ] || usage
  case $1 in
    --config) config=$2 ;;
    --version) version=$2 ;;
    --mod) mod=$2 ;;
    --mod-url) mod_url=$2 ;;
    # Checked, loaded and used by release/sign-exe.sh.
    --sign-pkcs12 | --sign-cert | --sign-key | --sign-password-file | --sign-pkcs11-module | \
      --sign-pkcs11-key | --sign-pin-file) sign_options+=("$1" "$2") ;;
    --contact) contact=$2 ;;
    --signing) signing_case=$2 ;;
    --timestamp-url) timestamp_url=$2 ;;
    --out) out=$2 ;;
    --github-api) github_api=$2 ;;
    --modrinth-api) modrinth_api=$2 ;;
    --update-key) update_key=$2 ;;
    --update-key-pass-file) update_key_pass_file=$2 ;;
    --expires-days) expires_days=$2 ;;
    --refresh-statement) refresh_dir=$2 ;;
    *) usage ;;
  esac
  shift 2
done

# --- The update key's passphrase, asked once -----------------------------------

update_keys() { python3 "$top/release/update_keys.py" "$@"; }
# The native tools over the program's own code: the document checker and
# the statement verifier.
tools="$top/build/release-tools"
build_tools() {
  cmake -S "$top" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF >/dev/null ||
    fail "could not configure the native build of the document checker (bash scripts/install-deps.sh --release)"
  cmake --build "$tools" --target check_document verify_statement >/dev/null ||
    fail "could not build the document checker"
}
private_dir=""
cleanup_private() { [ -z "$private_dir" ] || rm -rf "$private_dir"; }
trap cleanup_private EXIT
[ -n "$update_key" ] || [ -z "$update_key_pass_file$expires_days" ] ||
  fail "--update-key-pass-file and --expires-days need --update-key"
if [ -n "$update_key" ]; then
  [ -f "$update_key" ] || fail "no such update key file: $update_key"
  if [ -n "$update_key_pass_file" ]; then
    [ -f "$update_key_pass_file" ] || fail "no such passphrase file: $update_key_pass_file"
  else
    # Asked once, and kept for this run in a file only its user can read,
    # since the key is opened before the build and again to sign.
    [ -r /dev/tty ] || fail "no terminal to ask for the update key's passphrase on: give --update-key-pass-file"
    private_dir=$(mktemp -d)
    chmod 700 "$private_dir"
    update_key_pass_file="$private_dir/update-key.pass"
    printf 'Passphrase of the update key %s: ' "$update_key" >/dev/tty
    IFS= read -rs phrase </dev/tty || fail "no passphrase given"
    echo >/dev/tty
    (umask 077 && printf '%s\n' "$phrase" >"$update_key_pass_file")
    unset phrase
  fi
fi
expiry_args=()
if [ -n "$expires_days" ]; then
  if ! [[ $expires_days =~ ^[0-9]{1,3}$ ]] || ((10#$expires_days < 1 || 10#$expires_days > 400)); then
    fail "--expires-days is 1 to 400 (players' copies warn once a statement expires), not $expires_days"
  fi
  expiry_args=(--expires-days "$expires_days")
fi
http_args=()
((!allow_http)) || http_args=(--allow-http)

# --- A release's statement signed again ------------------------------------------

# The same exe, jar and version with a new expiry: players' copies find the
# exe unchanged ("up to date") and the expiry warning ends.
if [ -n "$refresh_dir" ]; then
  [ -z "$config$mod$version${sign_options[*]}" ] ||
    fail "--refresh-statement takes only --update-key, --update-key-pass-file, --expires-days and --allow-http"
  [ -n "$update_key" ] || fail "--refresh-statement needs --update-key"
  { [ -f "$refresh_dir/RELEASE.txt" ] && [ -f "$refresh_dir/$program_name.exe.sig" ]; } ||
    fail "$refresh_dir is not a signed release folder (no RELEASE.txt and $program_name.exe.sig)"
  build_tools
  # The fields as the program's reader took them, from the release's own
  # document.
  old_fields=$("$tools/tools/verify_statement" --config "$refresh_dir/config.json" "$refresh_dir/$program_name.exe.sig") ||
    fail "$refresh_dir/$program_name.exe.sig does not verify with the release's document (above)"
  refresh_version=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["version"])' "$old_fields")
  refresh_mod_url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("mod", {}).get("url", ""))' "$old_fields")
  jar_args=()
  if [ -n "$refresh_mod_url" ]; then
    jar=$(find "$refresh_dir" -maxdepth 1 -name '*.jar' -print -quit)
    [ -n "$jar" ] || fail "$refresh_dir has no jar, but its statement names one"
    jar_args=(--jar "$jar" --mod-url "$refresh_mod_url")
  fi
  refreshed="$refresh_dir/.$program_name.exe.sig.new"
  update_keys sign --key "$update_key" --pass-file "$update_key_pass_file" --config "$refresh_dir/config.json" \
    --exe "$refresh_dir/$program_name.exe" "${jar_args[@]}" --version "$refresh_version" --refresh \
    "${expiry_args[@]}" "${http_args[@]}" --out "$refreshed" >&2 || {
    rm -f "$refreshed"
    fail "the statement was not signed again (above)"
  }
  verify_jar=()
  [ -z "$refresh_mod_url" ] || verify_jar=(--jar "$jar")
  "$tools/tools/verify_statement" --config "$refresh_dir/config.json" "$refreshed" \
    --exe "$refresh_dir/$program_name.exe" "${verify_jar[@]}" >/dev/null || {
    rm -f "$refreshed"
    fail "the program does not take the new statement (above)"
  }
  mv "$refreshed" "$refresh_dir/$program_name.exe.sig"
  (cd "$refresh_dir" && mapfile -t files < <(find . -maxdepth 1 -type f ! -name SHA256SUMS ! -name '.*' -printf '%f\n' | LC_ALL=C sort) &&
    sha256sum -- "${files[@]}" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
  echo "Statement of $refresh_version signed again in $refresh_dir/$program_name.exe.sig;" \
    "upload it alone, in place of the live one, then run check-live.sh" >&2
  exit 0
fi

# --- The inputs, all before the build --------------------------------------

[ -n "$config" ] || usage
[ -f "$config" ] || fail "no such configuration document: $config"
# As the build takes it (CMakeLists.txt): four numbers of at most 65535.
version_pattern='^([0-9]{1,5})\.([0-9]{1,5})\.([0-9]{1,5})(\.([0-9]{1,5}))?(-[0-9A-Za-z.]+)?$'
if [ -n "$version" ]; then
  if ! [[ $version =~ $version_pattern ]] ||
    ((10#${BASH_REMATCH[1]} > 65535 || 10#${BASH_REMATCH[2]} > 65535 ||
      10#${BASH_REMATCH[3]} > 65535 || 10#${BASH_REMATCH[5]:-0} > 65535)); then
    fail "--version $version is not MAJOR.MINOR.PATCH[.BUILD][-LABEL] with numbers up to 65535"
  fi
fi
[ -z "$mod" ] || [ -f "$mod" ] || fail "no such mod jar: $mod"
sign_option() { # NAME: the value given to --NAME, if any
  local i
  for ((i = 0; i < ${#sign_options[@]}; i += 2)); do
    [ "${sign_options[i]}" != "--$1" ] || printf '%s' "${sign_options[i + 1]}"
  done
}
password_file=$(sign_option sign-password-file) pin_file=$(sign_option sign-pin-file)
pkcs11_module=$(sign_option sign-pkcs11-module)
signing=0
[ -z "$(sign_option sign-pkcs12)$(sign_option sign-cert)$(sign_option sign-key)$pkcs11_module$(sign_option sign-pkcs11-key)" ] ||
  signing=1
((signing)) || [ -z "$password_file$pin_file$timestamp_url" ] ||
  fail "--sign-password-file, --sign-pin-file and --timestamp-url need a certificate to sign with"
case $signing_case in
  "") ;;
  bought | self-made) ((signing)) || fail "--signing needs a certificate to sign with" ;;
  *) fail "--signing is bought or self-made, not $signing_case" ;;
esac

# Signing secrets kept in the checkout must be files that git ignores: one
# "git add -A" would otherwise publish the key with the source.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  top_real=$(realpath -- "$top")
  for f in "$(sign_option sign-pkcs12)" "$(sign_option sign-key)" "$password_file" "$pin_file" \
    "$update_key" "$update_key_pass_file"; do
    [ -n "$f" ] || continue
    real=$(realpath -- "$f")
    [[ $real == "$top_real"/* ]] || continue
    if git -C "$top" ls-files --error-unmatch -- "$real" >/dev/null 2>&1; then
      fail "$f is committed to the checkout: take it out of git (and replace the key if it was pushed)"
    fi
    git -C "$top" check-ignore -q -- "$real" ||
      fail "$f is inside the checkout and git would commit it: move it out, or name it as .gitignore ignores (*.p12, *.pfx, *.key, *.pass, *.pin, codesign.*, signing.*, *-key.json)"
  done
fi

# An existing folder is replaced only when it is an earlier release.
if [ -e "$out" ] && [ ! -f "$out/RELEASE.txt" ] && [ -n "$(ls -A "$out" 2>/dev/null || echo x)" ]; then
  fail "$out exists and is not a release folder: choose another --out or remove it"
fi

echo "Checking the configuration document" >&2
build_tools
check_document="$tools/check_document"
fields=$("$check_document" config "$config") ||
  fail "the program would refuse this configuration document"
# The fields as the program reads them.
field() { sed -n "s/^$1=//p" <<<"$fields"; }
server_address=$(field serverAddress)
launcher_url=$(field launcherUrl)
manifest_url=$(field manifestUrl)
doc_mod_url=$(field modUrl)
keyed=0
[ -z "$(field updateKeys)" ] || keyed=1

# What the program would take but players must not get: a game that joins
# nothing, and addresses from which anyone on the way could swap the
# installer or the mod for their own.
[ -n "$server_address" ] || fail "the document has no serverAddress: the game would join no server"
secure_address() { # NAME VALUE: empty, or https (http too with --allow-http)
  [ -z "$2" ] || [[ $2 =~ ^https://[^/?#]+ ]] || { ((allow_http)) && [[ $2 =~ ^http://[^/?#]+ ]]; } ||
    fail "$1 is not an https address: $2 (--allow-http takes http:// for test services)"
}
secure_address launcherUrl "$launcher_url"
secure_address manifestUrl "$manifest_url"
secure_address modUrl "$doc_mod_url"
secure_address --mod-url "$mod_url"
secure_address --contact "$contact"
source "$top/release/contact.sh"
contact_note=$(contact_warning "$contact")
# In a workflow the document check has put the warning on the run's page.
[ -z "$contact_note" ] || [ "${GITHUB_ACTIONS:-}" = true ] || echo "release: warning: $contact_note" >&2

# A keyed build takes the exe and the jar only as a statement signed by a
# key of the document names them.
((!unsigned_statement)) || [ -z "$update_key" ] || fail "--unsigned-statement and --update-key: choose one"
if ((keyed)); then
  [ -n "$update_key" ] || ((unsigned_statement)) ||
    fail "the document names updateKeys: its builds take an update only with a signed statement; give --update-key FILE (the release key)"
  update_keys check "$config" >&2 || fail "the document's updateKeys would lock players out (above)"
elif [ -n "$update_key" ] || ((unsigned_statement)); then
  fail "--update-key, --unsigned-statement: the document names no updateKeys, so its builds would never check the statement; put the keys in the document (release/update-keys.sh new prints them)"
else
  echo "release: warning: the document names no updateKeys: anyone who can replace launcherUrl can run code on players' PCs (release/update-keys.sh new)" >&2
fi

if [ -n "$mod" ]; then
  ((keyed)) || [ -n "$manifest_url" ] ||
    fail "the document has no manifestUrl: players would never read the manifest of --mod"
  [ -n "$mod_url" ] || mod_url=$doc_mod_url
  [ -n "$mod_url" ] || fail "no address for the mod: give --mod-url or set modUrl in the document"
elif [ -n "$manifest_url" ]; then
  echo "release: note: the document names manifestUrl $manifest_url; keep a manifest there (--mod makes one)" >&2
fi

# The signing material, loaded once with the password or PIN before the
# build.
signer=""
if ((signing)); then
  signer=$(bash "$top/release/sign-exe.sh" "${sign_options[@]}" --check) ||
    fail "the signing material does not load (above)"
fi
# The update key opened and the live statement compared, before the build.
if ((keyed)) && [ -n "$update_key" ]; then
  update_keys ready --key "$update_key" --pass-file "$update_key_pass_file" --config "$config" \
    --version "${version:-0.0.0-dev}" "${http_args[@]}" >&2 ||
    fail "the update key cannot sign this release (above)"
fi

# --- The release, in a folder beside its final place ------------------------

mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$(dirname "$out")/.release.XXXXXX")
old=""
# Whatever ends the run, the earlier release ends up in its place: while the
# new one moves in, the earlier one waits beside it under another name.
restore() {
  if [ -n "$old" ] && [ -e "$old" ] && [ ! -e "$out" ]; then
    mv "$old" "$out"
  fi
  rm -rf "$stage" "$old"
  cleanup_private
}
trap restore EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cp "$config" "$stage/config.json"
api_args=()
[ -z "$github_api" ] || api_args+=(--github-api "$github_api")
[ -z "$modrinth_api" ] || api_args+=(--modrinth-api "$modrinth_api")

echo "Building $program_name.exe ${version:-0.0.0-dev}" >&2
version_args=()
[ -z "$version" ] || version_args=(--version "$version")
exe=$(bash "$top/release/build-exe.sh" --config "$stage/config.json" \
  --build-dir "$top/build/release-windows" "${api_args[@]}" "${version_args[@]}" "${build_root_args[@]}" |
  tail -n 1)
prefix=$(sed -n 's/^ZELKORA_MINGW_PREFIX:[A-Z]*=//p' "$top/build/release-windows/CMakeCache.txt")
build_root=$(cat "$top/build/release-windows/build-root.txt" 2>/dev/null || true)

if ((signing)); then
  echo "Signing" >&2
  cp "$exe" "$stage/$program_name.unsigned.exe"
  timestamp_args=()
  [ -z "$timestamp_url" ] || timestamp_args=(--timestamp-url "$timestamp_url")
  bash "$top/release/sign-exe.sh" "${sign_options[@]}" "${timestamp_args[@]}" \
    "$exe" "$stage/$program_name.exe" >/dev/null || fail "signing failed"
else
  cp "$exe" "$stage/$program_name.exe"
fi

jar_name=""
if [ -n "$mod" ]; then
  jar_name=$(basename "$mod")
  cp "$mod" "$stage/$jar_name"
  # Written with the program's SHA-1 and read back with its decoder.
  if [ -n "$manifest_url" ]; then
    "$check_document" make-manifest "$stage/$jar_name" "$mod_url" "$stage/manifest.json" >/dev/null ||
      fail "could not write a manifest that the program accepts"
  fi
fi

# The statement names the exe players get, so it is signed after
# Authenticode; the program's own reader must take it before the folder is
# put in place.
update_key_id="" statement_expires=""
jar_args=() verify_jar=()
[ -z "$jar_name" ] || jar_args=(--jar "$stage/$jar_name" --mod-url "$mod_url")
[ -z "$jar_name" ] || verify_jar=(--jar "$stage/$jar_name")
if ((keyed && unsigned_statement)); then
  update_keys statement --config "$stage/config.json" --exe "$stage/$program_name.exe" \
    "${jar_args[@]}" --version "${version:-0.0.0-dev}" "${expiry_args[@]}" "${http_args[@]}" \
    --out "$stage/$program_name.exe.statement" >&2 ||
    fail "the update statement was not made (above)"
elif ((keyed)); then
  echo "Signing the update statement" >&2
  update_keys sign --key "$update_key" --pass-file "$update_key_pass_file" --config "$stage/config.json" \
    --exe "$stage/$program_name.exe" "${jar_args[@]}" --version "${version:-0.0.0-dev}" \
    "${expiry_args[@]}" "${http_args[@]}" --out "$stage/$program_name.exe.sig" >&2 ||
    fail "the update statement was not signed (above)"
  "$tools/tools/verify_statement" --config "$stage/config.json" "$stage/$program_name.exe.sig" \
    --exe "$stage/$program_name.exe" "${verify_jar[@]}" >/dev/null ||
    fail "the program does not take the signed statement (above)"
  update_key_id=$(sed -n 's/^sig \([0-9a-f]*\) .*/\1/p' "$stage/$program_name.exe.sig" | head -n 1)
  statement_expires=$(sed -n 2p "$stage/$program_name.exe.sig" |
    python3 -c 'import datetime,json,sys; print(datetime.datetime.fromtimestamp(json.load(sys.stdin)["expires"], datetime.timezone.utc).strftime("%Y-%m-%d"))')
fi

# Whether Windows will show the signer's name as the publisher ("bought")
# or "알 수 없는 게시자" ("self-made"), read from the signature itself.
if [ -n "$signer" ] && [ -z "$signing_case" ]; then
  token_arg=()
  [ -z "$pkcs11_module" ] || token_arg=(--token)
  found=$(bash "$top/release/signing-case.sh" "${token_arg[@]}" "$stage/$program_name.exe") ||
    fail "cannot tell whether the certificate is bought or self-made: give --signing"
  signing_case=${found%%:*}
  echo "Signing: a $signing_case certificate (${found#*: }); --signing says otherwise" >&2
fi

# The players' download page (index.html and the launcher's picture), from
# this release's exe, document, signer and version.
echo "Writing the download page" >&2
python3 "$top/release/download-page.py" --release "$stage" --launcher-url "$launcher_url" \
  --signer "${signer#subject=}" --signing "$signing_case" --version "${version:-}" \
  --contact "$contact" --mod-url "${mod_url:-${doc_mod_url:-$manifest_url}}" \
  --updates "$( ((keyed)) && echo signed || echo unsigned)" ||
  fail "could not write the download page"

# --- RELEASE.txt, BUILDINFO and SHA256SUMS -----------------------------------

size() { stat -c %s "$1"; }
version=${version:-0.0.0-dev}
# shellcheck source=release/release-notes.sh
source "$top/release/release-notes.sh"
checkout_state "$top"
[ "$commit_state" != "uncommitted changes" ] ||
  echo "release: warning: the checkout has uncommitted changes; the exe cannot be rebuilt from commit $commit alone" >&2
[ "$commit_state" != unknown ] ||
  echo "release: warning: the source is not a git checkout; BUILDINFO records Commit: unknown" >&2
origin=$(git -C "$top" remote get-url origin 2>/dev/null || echo "<the ZELKORA-Setup repository>")
rebuild_args=(bash release/reproduce.sh --buildinfo RELEASE/BUILDINFO --config RELEASE/config.json
  --against "RELEASE/$program_name.exe")

# shellcheck source=release/buildinfo.sh
source "$top/release/buildinfo.sh"
{
  echo "Format: ZELKORA-Setup buildinfo 1"
  echo "Version: $version"
  echo "Commit: $commit"
  echo "Commit-State: $commit_state"
  echo "Config-SHA256: $(sha256sum <"$stage/config.json" | cut -c1-64)"
  echo "GitHub-API: ${github_api:-https://api.github.com}"
  echo "Modrinth-API: ${modrinth_api:-https://api.modrinth.com}"
  echo "Exe-SHA256: $(sha256sum <"$exe" | cut -c1-64)"
  echo "Build-Origin: $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release), $(dpkg --print-architecture)"
  if [ -n "$build_root" ]; then
    echo "Build-Root-Archive: $(sed -n 's/^Archive: //p' "$build_root/.zelkora-build-root"), made $(sed -n 's/^Made: //p' "$build_root/.zelkora-build-root")"
  fi
  buildinfo_inputs "$top" "$prefix" "$build_root"
} >"$stage/BUILDINFO"

exe_size=$(size "$stage/$program_name.exe")
manifest_size="" jar_size="" statement_size=""
if [ -n "$mod" ]; then
  [ ! -f "$stage/manifest.json" ] || manifest_size=$(size "$stage/manifest.json")
  jar_size=$(size "$mod")
fi
[ ! -f "$stage/$program_name.exe.sig" ] || statement_size=$(size "$stage/$program_name.exe.sig")
rebuild="${rebuild_args[*]}"
picture=$(find "$stage" -maxdepth 1 -name '*.png' -printf '%f\n' | head -n 1)
release_notes >"$stage/RELEASE.txt"

mapfile -t files < <(find "$stage" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
(cd "$stage" && sha256sum -- "${files[@]}" >SHA256SUMS)

# --- In place ---------------------------------------------------------------

chmod 755 "$stage"
chmod 644 "$stage"/*
if [ -e "$out" ]; then
  old="$stage.old"
  mv "$out" "$old"
fi
mv "$stage" "$out" || fail "could not put the release in place at $out"
echo "Release written to $out" >&2
cat "$out/RELEASE.txt"
