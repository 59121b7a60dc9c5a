#!/usr/bin/env bash
# The steps of the GitHub workflows (.github/workflows/), one command each, so
# that the workflows hold no logic and every step can be run and tested here:
#
#   bash scripts/workflow-step.sh prepare        the packages; the workspace safe for git
#   bash scripts/workflow-step.sh mingw          the mingw libraries, and their cache key
#   bash scripts/workflow-step.sh signing-files  the signing secrets into files outside the workspace
#   bash scripts/workflow-step.sh build          the release from community/
#   bash scripts/workflow-step.sh publish        the release on GitHub Releases
#   bash scripts/workflow-step.sh check          the live check, waiting for GitHub's download hosts
#   bash scripts/workflow-step.sh cleanup        the signing files removed
#
# They read what GitHub Actions sets (GITHUB_WORKSPACE, RUNNER_TEMP,
# GITHUB_OUTPUT, GITHUB_STEP_SUMMARY, GITHUB_REPOSITORY, GITHUB_SERVER_URL,
# GITHUB_API_URL, GITHUB_REF_TYPE, GITHUB_REF_NAME) and what the workflow
# gives in the step's env: (VERSION, PRERELEASE, the secrets; DIST and
# PAGE_URL for a check in a job of its own). A step hands its results to the next through
# $RUNNER_TEMP/zelkora-release/state and, for the actions, the step's
# outputs.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
program_name="ZELKORA-Setup"

fail() {
  echo "workflow-step: $*" >&2
  exit 1
}
need() {
  local name
  for name; do
    [ -n "${!name:-}" ] || fail "$name is not set (it is set by GitHub Actions)"
  done
}
output() { # NAME VALUE: a step output for the actions that follow
  [ -z "${GITHUB_OUTPUT:-}" ] || printf '%s=%s\n' "$1" "$2" >>"$GITHUB_OUTPUT"
}
summary() { # Lines for the run's page.
  if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then cat >>"$GITHUB_STEP_SUMMARY"; else cat >/dev/null; fi
}

# Everything a run makes lives outside the workspace, which is the checkout
# whose commit the build records.
work_dir() {
  need RUNNER_TEMP
  printf '%s/zelkora-release' "$RUNNER_TEMP"
}
signing_dir() { printf '%s/zelkora-signing' "$RUNNER_TEMP"; }
load_state() {
  local state
  state="$(work_dir)/state"
  [ -f "$state" ] || fail "no release was built in this run (the build step comes first)"
  # shellcheck source=/dev/null
  source "$state"
}

step_prepare() {
  need GITHUB_WORKSPACE
  # The container's root does not own the checkout that the runner mounted;
  # git refuses such a folder unless it is marked safe.
  git config --global --add safe.directory "$GITHUB_WORKSPACE"
  bash "$top/scripts/install-deps.sh"
}

step_mingw() {
  local prefix cache
  prefix=$(bash "$top/scripts/build-mingw-deps.sh" | sed -n 's/^ZELKORA_MINGW_PREFIX=//p' | tail -n 1)
  [ -n "$prefix" ] || fail "the mingw libraries were not built"
  cache=$(dirname "$prefix")
  # The cache restored an earlier prefix too; only the one in use is saved.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -path "$prefix" -exec rm -rf {} +
  output key "zelkora-mingw-$(basename "$prefix")"
}

step_signing_files() {
  local dir
  dir=$(signing_dir)
  rm -rf "$dir"
  if [ -z "${SIGNING_PKCS12_BASE64:-}" ]; then
    [ -z "${SIGNING_PASSWORD:-}" ] ||
      fail "the secret SIGNING_PASSWORD is set but SIGNING_PKCS12_BASE64 is not: add the certificate, or remove the password"
    echo "No signing secrets: the exe is not signed." >&2
    return
  fi
  case $dir in "${GITHUB_WORKSPACE:-/nonexistent}"/*) fail "RUNNER_TEMP lies inside the workspace" ;; esac
  (umask 077 && mkdir -p "$dir")
  # From the environment through standard input: never an argument.
  base64 -d >"$dir/codesign.p12" <<<"$SIGNING_PKCS12_BASE64" ||
    fail "the secret SIGNING_PKCS12_BASE64 is not base64 (encode the .p12 file with base64)"
  printf '%s\n' "${SIGNING_PASSWORD:-}" >"$dir/codesign.pass"
  echo "Signing secrets written outside the workspace." >&2
}

# The version from the tag that started the run, else from the form.
release_version() {
  local version
  if [ "${GITHUB_REF_TYPE:-}" = tag ] && [ "${GITHUB_EVENT_NAME:-}" = push ]; then
    version=${GITHUB_REF_NAME:?}
  else
    version=${VERSION:-}
  fi
  version=${version#v}
  [ -n "$version" ] || fail "no version: type one in the form (for example 2026.12.1)"
  printf '%s' "$version"
}

# The document must lead players to this repository's releases; a fork that
# still names another repository would have its players update from there.
check_document() {
  local doc=$1 has_jar=$2 base=$3 field value
  local example='"(launcherUrl|manifestUrl|modUrl)"[[:space:]]*:[[:space:]]*"[^"]*/OWNER/REPO/'
  if grep -Eq "$example" "$doc"; then
    fail "community/config.json still says OWNER/REPO: put this repository's name there ($GITHUB_REPOSITORY)"
  fi
  if grep -Eq '"serverAddress"[[:space:]]*:[[:space:]]*"[^"]*example\.(org|com|net)' "$doc"; then
    fail "community/config.json still names the example server: put the community's server address there"
  fi
  for field in launcherUrl manifestUrl; do
    value=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' \
      "$doc" "$field") || fail "community/config.json is not a JSON document"
    # GitHub takes owner and repository names in any case.
    case ${value,,} in
      "${base,,}"/releases/latest/download/*)
        if [ "$field" = manifestUrl ] && ((!has_jar)); then
          fail "manifestUrl names this repository's releases, but community/ has no jar to make the manifest from: upload the jar, or empty manifestUrl"
        fi
        ;;
      "${GITHUB_SERVER_URL,,}"/*/releases/*)
        fail "$field leads to another repository's releases: $value (this one is $base)" ;;
    esac
  done
}

step_build() {
  need GITHUB_REPOSITORY GITHUB_SERVER_URL
  local version tag prerelease=false community jars=() jar_args=() sign_args=() http_args=()
  local dir out base
  version=$(release_version)
  tag="v$version"
  case ${PRERELEASE:-false} in true) prerelease=true ;; esac
  [[ $version != *-* ]] || prerelease=true
  community=${COMMUNITY_DIR:-$top/community}
  [ -f "$community/config.json" ] || fail "no community/config.json: the community's document goes there"
  base="$GITHUB_SERVER_URL/$GITHUB_REPOSITORY"
  shopt -s nullglob
  jars=("$community"/*.jar)
  shopt -u nullglob
  ((${#jars[@]} <= 1)) || fail "community/ holds more than one jar: keep only the mod's (${jars[*]##*/})"
  check_document "$community/config.json" "${#jars[@]}" "$base"
  if ((${#jars[@]})); then
    [[ ${jars[0]##*/} =~ ^[A-Za-z0-9._-]+$ ]] ||
      fail "rename the jar to letters, digits, '.', '_' and '-' only: GitHub renames other file names (${jars[0]##*/})"
    # A tagged address: the manifest always names the jar of its own release.
    jar_args=(--mod "${jars[0]}" --mod-url "$base/releases/download/$tag/${jars[0]##*/}")
  fi
  dir=$(signing_dir)
  if [ -f "$dir/codesign.p12" ]; then
    sign_args=(--sign-pkcs12 "$dir/codesign.p12" --sign-password-file "$dir/codesign.pass")
    [ -z "${SIGNING_TIMESTAMP_URL:-}" ] || sign_args+=(--timestamp-url "$SIGNING_TIMESTAMP_URL")
  fi
  # GitHub is https; an http server address is a test service on this machine.
  case $GITHUB_SERVER_URL in http://*) http_args=(--allow-http) ;; esac
  [ -z "${ZELKORA_GITHUB_API:-}" ] || http_args+=(--github-api "$ZELKORA_GITHUB_API")
  [ -z "${ZELKORA_MODRINTH_API:-}" ] || http_args+=(--modrinth-api "$ZELKORA_MODRINTH_API")

  out="$(work_dir)/$version"
  mkdir -p "$(work_dir)"
  rm -rf "$out" "$(work_dir)/page" "$(work_dir)/state"
  bash "$top/scripts/release.sh" --config "$community/config.json" --version "$version" \
    "${jar_args[@]}" "${sign_args[@]}" "${http_args[@]}" --out "$out"
  # The page alone, for GitHub Pages: the exe and the rest are on the release.
  mkdir -p "$(work_dir)/page"
  cp "$out/index.html" "$out/bramble.png" "$(work_dir)/page/"
  {
    printf 'DIST=%q\n' "$out"
    printf 'TAG=%q\n' "$tag"
    printf 'PRERELEASE=%q\n' "$prerelease"
  } >"$(work_dir)/state"
  output dist "$out"
  output exe "$out/$program_name.exe"
  output page "$(work_dir)/page"
  output tag "$tag"
  output prerelease "$prerelease"
  {
    echo "## $program_name $version"
    echo
    echo "SHA-256 of $program_name.exe: \`$(sha256sum <"$out/$program_name.exe" | cut -c1-64)\`"
    if ((${#sign_args[@]})); then echo "Signed."; else echo "Not signed (no signing secrets)."; fi
  } | summary
}

step_publish() {
  need GITHUB_REPOSITORY GITHUB_TOKEN
  load_state
  local args=(--repo "$GITHUB_REPOSITORY" --tag "$TAG" --api "${GITHUB_API_URL:-https://api.github.com}")
  [ "$PRERELEASE" != true ] || args+=(--prerelease)
  local log status=0
  log=$(mktemp)
  bash "$top/scripts/publish-github.sh" "$DIST" "${args[@]}" 2>&1 | tee "$log" || status=$?
  {
    echo
    if ((status == 0)); then
      echo "### Published"
    else
      echo "### Not published: players keep the previous release"
    fi
    echo
    sed 's/^/    /' "$log"
  } | summary
  rm -f "$log"
  return "$status"
}

step_check() {
  # In a job of its own the release folder comes as DIST; a pre-release
  # never reaches that job.
  if [ -n "${DIST:-}" ]; then
    [ -f "$DIST/BUILDINFO" ] || fail "$DIST is not a release folder"
    PRERELEASE=false
  else
    load_state
  fi
  if [ "$PRERELEASE" = true ]; then
    local note="A pre-release: the players' addresses still lead to the latest release; nothing to check."
    echo "$note"
    echo "$note" | summary
    return
  fi
  local args=() wait=${LIVE_CHECK_WAIT:-600} pause=${LIVE_CHECK_PAUSE:-30} deadline log status
  case ${GITHUB_SERVER_URL:-https://} in http://*) args=(--allow-http) ;; esac
  # The page that the pages job deployed, checked against the release too.
  [ -z "${PAGE_URL:-}" ] || args+=(--page-url "$PAGE_URL")
  deadline=$((SECONDS + wait))
  log=$(mktemp)
  # GitHub's download hosts take a while to serve a new release everywhere.
  while true; do
    status=0
    bash "$top/scripts/check-live.sh" "${args[@]}" "$DIST" >"$log" 2>&1 || status=$?
    cat "$log"
    if ((status != 1 || SECONDS + pause > deadline)); then break; fi
    echo "Not yet what players will fetch; checking again in $pause seconds." >&2
    sleep "$pause"
  done
  {
    echo
    if ((status == 0)); then echo "### Live check: passed"; else echo "### Live check: FAILED"; fi
    echo
    sed 's/^/    /' "$log"
  } | summary
  rm -f "$log"
  return "$status"
}

step_cleanup() {
  rm -rf "$(signing_dir)"
}

case ${1:-} in
  prepare) step_prepare ;;
  mingw) step_mingw ;;
  signing-files) need RUNNER_TEMP && step_signing_files ;;
  build) step_build ;;
  publish) step_publish ;;
  check) step_check ;;
  cleanup) need RUNNER_TEMP && step_cleanup ;;
  *)
    echo "usage: bash scripts/workflow-step.sh prepare|mingw|signing-files|build|publish|check|cleanup" >&2
    exit 2
    ;;
esac
