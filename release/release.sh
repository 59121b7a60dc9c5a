#!/usr/bin/env bash
# Makes a community's release folder in one command: the installer built
# from its configuration document, optionally signed, the mod manifest, the
# checksums, the build record and a note of what to upload where. See
# usage() below for the options.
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
     [--github-api URL] [--modrinth-api URL] [--allow-http] [--build-root] [--no-refresh]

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
  root even when Debian has updated its packages.
EOF
  exit 2
}

config="" mod="" mod_url="" timestamp_url="" contact="" signing_case="" sign_options=()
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
    *) usage ;;
  esac
  shift 2
done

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
  for f in "$(sign_option sign-pkcs12)" "$(sign_option sign-key)" "$password_file" "$pin_file"; do
    [ -n "$f" ] || continue
    real=$(realpath -- "$f")
    [[ $real == "$top_real"/* ]] || continue
    if git -C "$top" ls-files --error-unmatch -- "$real" >/dev/null 2>&1; then
      fail "$f is committed to the checkout: take it out of git (and replace the key if it was pushed)"
    fi
    git -C "$top" check-ignore -q -- "$real" ||
      fail "$f is inside the checkout and git would commit it: move it out, or name it as .gitignore ignores (*.p12, *.pfx, *.key, *.pass, *.pin, codesign.*, signing.*)"
  done
fi

# An existing folder is replaced only when it is an earlier release.
if [ -e "$out" ] && [ ! -f "$out/RELEASE.txt" ] && [ -n "$(ls -A "$out" 2>/dev/null || echo x)" ]; then
  fail "$out exists and is not a release folder: choose another --out or remove it"
fi

echo "Checking the configuration document" >&2
tools="$top/build/release-tools"
cmake -S "$top" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKORA_TESTS=OFF >/dev/null ||
  fail "could not configure the native build of the document checker (bash scripts/install-deps.sh --release)"
cmake --build "$tools" --target check_document >/dev/null ||
  fail "could not build the document checker"
check_document="$tools/check_document"
fields=$("$check_document" config "$config") ||
  fail "the program would refuse this configuration document"
# The fields as the program reads them.
field() { sed -n "s/^$1=//p" <<<"$fields"; }
server_address=$(field serverAddress)
launcher_url=$(field launcherUrl)
manifest_url=$(field manifestUrl)
doc_mod_url=$(field modUrl)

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

if [ -n "$mod" ]; then
  [ -n "$manifest_url" ] ||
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
  "$check_document" make-manifest "$stage/$jar_name" "$mod_url" "$stage/manifest.json" >/dev/null ||
    fail "could not write a manifest that the program accepts"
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
  --contact "$contact" --mod-url "${mod_url:-${doc_mod_url:-$manifest_url}}" ||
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
manifest_size="" jar_size=""
if [ -n "$mod" ]; then
  manifest_size=$(size "$stage/manifest.json")
  jar_size=$(size "$mod")
fi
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
