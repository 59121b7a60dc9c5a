#!/usr/bin/env bash
# The steps of the GitHub workflows (.github/workflows/), one command each, so
# that the workflows hold no logic and every step can be run and tested here:
#
#   bash release/workflow-step.sh prepare                the packages of the tests; the workspace safe for git
#   bash release/workflow-step.sh prepare-release        the packages of a release and its live check
#   bash release/workflow-step.sh mingw                  the mingw libraries, and their cache key
#   bash release/workflow-step.sh check-document [FILE]  the community document, as the program reads it
#   bash release/workflow-step.sh build                  the release from community/, unsigned
#   bash release/workflow-step.sh signing-files          the signing secrets into files outside the workspace
#   bash release/workflow-step.sh sign                   the built exe signed, into the release folder
#   bash release/workflow-step.sh cleanup                the signing files removed
#   bash release/workflow-step.sh draft                  the signed release as a complete draft, and its tag
#   bash release/workflow-step.sh publish                the draft, as GitHub holds it, published
#   bash release/workflow-step.sh provenance             where that draft's exe was built, checked
#   bash release/workflow-step.sh publish-signed         a draft signed on the admin's PC, published
#   bash release/workflow-step.sh fetch|fetch-draft      the published release (or its draft) from GitHub, checked
#   bash release/workflow-step.sh page                   the published release's download page, for Pages
#   bash release/workflow-step.sh check                  the live check, waiting for GitHub's download hosts
#
# They read what GitHub Actions sets (GITHUB_WORKSPACE, RUNNER_TEMP,
# GITHUB_OUTPUT, GITHUB_STEP_SUMMARY, GITHUB_REPOSITORY, GITHUB_SERVER_URL,
# GITHUB_API_URL, GITHUB_REF_TYPE, GITHUB_REF_NAME, GITHUB_RUN_ATTEMPT) and
# what the workflow gives in the step's env: (VERSION, PRERELEASE,
# SIGN_ON_PC, TAG, COMMUNITY_CONTACT, the secrets; BUILT, PAGE_URL,
# PAGE_RESULT and ATTEST_RESULT in the jobs after the build).
#
# The build and sign jobs hand the release on as artifacts of one attempt,
# a folder with release/ (the release folder, as release.sh makes it) and
# page/ (the download page alone, for GitHub Pages), named with the run's
# attempt. From the draft on, every job takes the release from GitHub
# itself (publish-github.sh --fetch), so "Re-run failed jobs" needs nothing
# that an earlier attempt left.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
program_name="ZELKORA-Setup"
source "$top/release/contact.sh"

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
indented() { sed 's/^/    /' "$1"; }

# Everything a run makes lives outside the workspace, which is the checkout
# whose commit the build records.
work_dir() {
  need RUNNER_TEMP
  printf '%s/zelkora-release' "$RUNNER_TEMP"
}
signing_dir() { printf '%s/zelkora-signing' "$RUNNER_TEMP"; }
# The artifact of this job: NAME-ATTEMPT.
artifact_output() {
  output artifact "$1-${GITHUB_RUN_ATTEMPT:-1}"
  output folder "$(work_dir)"
}
# The page alone, from the release folder that holds it.
page_from_release() {
  local work
  work=$(work_dir)
  rm -rf "$work/page"
  mkdir -p "$work/page"
  cp "$work/release/index.html" "$work/release/bramble.png" "$work/page/"
}
default_page_url() {
  local owner=${GITHUB_REPOSITORY%%/*} name=${GITHUB_REPOSITORY#*/}
  printf 'https://%s.github.io/%s/' "${owner,,}" "$name"
}
api_url() { printf '%s' "${GITHUB_API_URL:-https://api.github.com}"; }
# GitHub is https; an http server address is a test service on this machine.
http_allowed() { [[ ${GITHUB_SERVER_URL:-https://} == http://* ]]; }

# The container's root does not own the checkout that the runner mounted;
# git refuses such a folder unless it is marked safe (RELEASE.txt names the
# clone's address from it).
safe_workspace() {
  [ -z "${GITHUB_WORKSPACE:-}" ] || git config --global --get-all safe.directory 2>/dev/null |
    grep -qxF "$GITHUB_WORKSPACE" || git config --global --add safe.directory "$GITHUB_WORKSPACE"
}

install_packages() { # [--release]
  need GITHUB_WORKSPACE
  safe_workspace
  bash "$top/scripts/install-deps.sh" "$@"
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

# --- The community document ----------------------------------------------------

# The document's four fields as the program decodes them (each key matched
# exactly, else in any letter case; the last one in the document wins; a
# null changes nothing), printed as "field=value" lines; or every mistake
# that would mislead players, each naming its key and what to write there.
# On the GitHub road the page's contact is required too.
document_fields() { # FILE
  [ "${GITHUB_ACTIONS:-}" != true ] || [ -n "${COMMUNITY_CONTACT:-}" ] ||
    fail "저장소 변수 COMMUNITY_CONTACT가 없습니다. 내려받기 페이지가 플레이어에게 보여 줄 운영진 연락처(디스코드 초대 링크나 카페 글의 https 주소)를 저장소의 Settings → Secrets and variables → Actions → Variables 탭에서 New repository variable을 눌러 이름 COMMUNITY_CONTACT로 넣은 뒤 다시 실행하세요."
  if [ -n "${COMMUNITY_CONTACT:-}" ]; then
    [[ $COMMUNITY_CONTACT =~ ^https://[^/?#[:space:]]+ ]] || { http_allowed && [[ $COMMUNITY_CONTACT =~ ^http://[^/?#]+ ]]; } ||
      fail "저장소 변수 COMMUNITY_CONTACT가 https 주소가 아닙니다($COMMUNITY_CONTACT). Settings → Secrets and variables → Actions → Variables 탭에서 운영진 연락처의 https 주소로 고치세요."
    [[ ! $COMMUNITY_CONTACT =~ [\<\>‹›…] ]] ||
      fail "저장소 변수 COMMUNITY_CONTACT가 안내서의 예시 그대로입니다($COMMUNITY_CONTACT). Settings → Secrets and variables → Actions → Variables 탭에서 커뮤니티의 실제 연락처 주소로 고치세요."
  fi
  python3 - "$1" "$GITHUB_REPOSITORY" "${GITHUB_SERVER_URL:-https://github.com}" <<'EOF' || exit 1
import json
import re
import sys
import urllib.parse

path, repo, server = sys.argv[1:]
FIELDS = ("serverAddress", "modUrl", "manifestUrl", "launcherUrl")
ASSETS = {"launcherUrl": "ZELKORA-Setup.exe", "manifestUrl": "manifest.json"}
# The guide's and the shipped document's own examples, and the names that
# RFC 2606 keeps for examples: a document that still holds one was not
# filled in.
GUIDE_HOSTS = {"play.zelkora.kr", "mc.우리서버.kr"}
PLACEHOLDER = re.compile(r"\bOWNER/REPO\b|[<‹][^>›]*[>›]|[<>‹›…]|호스트|포트", re.I)
latest = "%s/%s/releases/latest/download/" % (server, repo)
problems = []


def example_host(host):
    host = (host or "").lower().rstrip(".")
    return (host in GUIDE_HOSTS or re.search(r"(^|\.)example\.(com|net|org)$", host) is not None
            or re.search(r"(^|\.)(example|invalid)$", host) is not None)


def say(key, what):
    problems.append("%s: %s" % (key, what))


try:
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
except (OSError, UnicodeDecodeError, ValueError) as e:
    sys.exit("workflow-step: %s is not a JSON document that the program reads (%s): "
             "write it as in the guide, one \"key\": \"value\" per field" % (path, e))
if doc is not None and not isinstance(doc, dict):
    sys.exit("workflow-step: %s is not a JSON object: write { \"serverAddress\": ..., ... }" % path)

values, written = {f: "" for f in FIELDS}, {f: [] for f in FIELDS}
# json keeps a repeated key where it first stood, with its last value, as
# the program's decoder does.
for key, value in (doc or {}).items():
    field = key if key in FIELDS else next((f for f in FIELDS if f.lower() == key.lower()), None)
    if field is None:
        continue
    written[field].append(key)
    if value is None:
        continue
    if not isinstance(value, str):
        say(key, "the program takes only text here: write the value in double quotes")
        continue
    values[field] = value
for field, keys in written.items():
    if len(keys) > 1:
        say(field, "written %d times (%s); the program takes the last: keep one"
            % (len(keys), ", ".join(keys)))
key_of = {f: (written[f][-1] if written[f] else f) for f in FIELDS}

server_address = values["serverAddress"]
host = server_address.rsplit(":", 1)[0] if ":" in server_address else server_address
if not server_address:
    say("serverAddress", "empty: write the community's game server as host:port")
elif PLACEHOLDER.search(server_address) or example_host(host):
    say(key_of["serverAddress"], "still the example %s: write the community's own game server as "
        "host:port" % server_address)

for field in ("launcherUrl", "manifestUrl", "modUrl"):
    value, key = values[field], key_of[field]
    if not value:
        continue
    where = ("https://github.com/%s/releases/latest/download/%s" % (repo, ASSETS[field])
             if field in ASSETS else "the jar's own address, or leave it empty")
    placeholder = PLACEHOLDER.search(value)
    if placeholder:
        say(key, "still says %s, as the example: write %s" % (placeholder.group(0), where))
        continue
    parts = urllib.parse.urlsplit(value)
    if example_host(parts.hostname):
        say(key, "names an example host (%s): write %s" % (parts.hostname, where))
        continue
    ours = urllib.parse.urlsplit(server)
    if (parts.hostname or "").lower() != (ours.hostname or "").lower():
        continue
    m = re.match(r"^/([^/]+)/([^/]+)/releases/(.*)$", parts.path)
    if not m:
        continue
    # GitHub takes owner and repository names in any case.
    if ("%s/%s" % m.group(1, 2)).lower() != repo.lower():
        say(key, "leads to another repository's releases: %s (this one is %s): write %s"
            % (value, repo, where))
    elif field in ASSETS and not value.lower().startswith(latest.lower()):
        say(key, "names one release only (%s): players would never get a newer one: write %s"
            % (value, where))
    elif field in ASSETS and parts.path.rsplit("/", 1)[-1] != ASSETS[field]:
        say(key, "names an asset that no release has (%s): write %s" % (value, where))

if problems:
    print("workflow-step: %s would mislead players:" % path, file=sys.stderr)
    for p in problems:
        print("  " + p, file=sys.stderr)
    sys.exit(1)
for field in FIELDS:
    print("%s=%s" % (field, values[field]))
EOF
}

step_check_document() { # [FILE]
  need GITHUB_REPOSITORY
  # The build job is in no environment: a signing secret it can see is a
  # repository's (or organisation's), which any branch's run reads.
  [ "${SIGNING_SECRETS_OUTSIDE_ENVIRONMENT:-false}" != true ] ||
    fail "서명 비밀 값(SIGNING_PKCS12_BASE64, SIGNING_PASSWORD, UPDATE_KEY, UPDATE_KEY_PASSPHRASE)이 저장소 비밀(Repository secrets)에 있습니다. 그러면 아무 브랜치의 실행이나 읽을 수 있습니다. Settings → Environments → release → Environment secrets에 같은 이름으로 다시 넣고, Settings → Secrets and variables → Actions의 Repository secrets에서는 지우세요."
  local doc=${1:-${COMMUNITY_DIR:-$top/community}/config.json}
  [ -f "$doc" ] || fail "no $doc: the community's document goes there"
  document_fields "$doc" >/dev/null
  local note
  note=$(contact_warning "${COMMUNITY_CONTACT:-}")
  # On the run's page a warning annotation is the one place an admin looks.
  [ -z "$note" ] || if [ "${GITHUB_ACTIONS:-}" = true ]; then echo "::warning title=COMMUNITY_CONTACT::$note"; else echo "workflow-step: warning: $note" >&2; fi
  echo "$doc: as the program reads it, it leads players to this repository ($GITHUB_REPOSITORY)." >&2
}

# --- The build -------------------------------------------------------------------

# The update key, when the environment holds it: a JSON key file, its
# private key sealed with UPDATE_KEY_PASSPHRASE.
update_key_files() {
  local dir
  dir=$(signing_dir)
  if [ -z "${UPDATE_KEY:-}" ]; then
    [ -z "${UPDATE_KEY_PASSPHRASE:-}" ] ||
      fail "the secret UPDATE_KEY_PASSPHRASE is set but UPDATE_KEY is not: add the key file's text, or remove the passphrase"
    return 0
  fi
  [ -n "${UPDATE_KEY_PASSPHRASE:-}" ] ||
    fail "release 환경의 비밀 UPDATE_KEY_PASSPHRASE가 없습니다. 릴리스 키의 암호를 Settings → Environments → release → Environment secrets에 UPDATE_KEY_PASSPHRASE로 넣으세요."
  case $dir in "${GITHUB_WORKSPACE:-/nonexistent}"/*) fail "RUNNER_TEMP lies inside the workspace" ;; esac
  if [ "${GITHUB_ACTIONS:-}" = true ]; then
    need GITHUB_REPOSITORY GITHUB_TOKEN
    python3 "$top/release/repo_settings.py" environment --reviewer --repo "$GITHUB_REPOSITORY" \
      --api "$(api_url)" >&2 || exit 1
  fi
  (umask 077 && mkdir -p "$dir" && printf '%s\n' "$UPDATE_KEY" >"$dir/update-key.json" &&
    printf '%s\n' "$UPDATE_KEY_PASSPHRASE" >"$dir/update-key.pass")
  echo "The update key written outside the workspace." >&2
}

step_signing_files() {
  local dir
  dir=$(signing_dir)
  rm -rf "$dir"
  update_key_files
  if [ -z "${SIGNING_PKCS12_BASE64:-}" ]; then
    [ -z "${SIGNING_PASSWORD:-}" ] ||
      fail "the secret SIGNING_PASSWORD is set but SIGNING_PKCS12_BASE64 is not: add the certificate, or remove the password"
    echo "No signing secrets: the exe is not signed." >&2
    return
  fi
  case $dir in "${GITHUB_WORKSPACE:-/nonexistent}"/*) fail "RUNNER_TEMP lies inside the workspace" ;; esac
  # The secrets are only as safe as the environment's rules: checked on
  # GitHub before any of them is written.
  if [ "${GITHUB_ACTIONS:-}" = true ]; then
    need GITHUB_REPOSITORY GITHUB_TOKEN
    python3 "$top/release/repo_settings.py" environment --repo "$GITHUB_REPOSITORY" --api "$(api_url)" >&2 ||
      exit 1
  fi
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

step_build() {
  need GITHUB_REPOSITORY GITHUB_SERVER_URL
  local version tag prerelease=false community jars=() jar_args=() http_args=() contact_args=()
  local work out base fields manifest_url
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
  fields=$(document_fields "$community/config.json")
  manifest_url=$(sed -n 's/^manifestUrl=//p' <<<"$fields")
  if [[ ${manifest_url,,} == "${base,,}"/releases/* ]] && ((!${#jars[@]})); then
    fail "manifestUrl names this repository's releases, but community/ has no jar to make the manifest from: upload the jar, or empty manifestUrl"
  fi
  # A keyed document's statement is signed in the sign job or on the PC:
  # no key reaches the build.
  local statement_args=()
  [ "$(keyed_document "$community/config.json")" != yes ] || statement_args=(--unsigned-statement)
  if ((${#jars[@]})); then
    [[ ${jars[0]##*/} =~ ^[A-Za-z0-9._-]+$ ]] ||
      fail "rename the jar to letters, digits, '.', '_' and '-' only: GitHub renames other file names (${jars[0]##*/})"
    # A tagged address: the manifest always names the jar of its own release.
    jar_args=(--mod "${jars[0]}" --mod-url "$base/releases/download/$tag/${jars[0]##*/}")
  fi
  ! http_allowed || http_args=(--allow-http)
  [ -z "${ZELKORA_GITHUB_API:-}" ] || http_args+=(--github-api "$ZELKORA_GITHUB_API")
  [ -z "${ZELKORA_MODRINTH_API:-}" ] || http_args+=(--modrinth-api "$ZELKORA_MODRINTH_API")
  [ -z "${COMMUNITY_CONTACT:-}" ] || contact_args=(--contact "$COMMUNITY_CONTACT")

  work=$(work_dir)
  out="$work/release"
  mkdir -p "$work"
  rm -rf "$out" "$work/page"
  bash "$top/release/release.sh" --config "$community/config.json" --version "$version" \
    "${jar_args[@]}" "${statement_args[@]}" "${contact_args[@]}" "${http_args[@]}" --out "$out"
  page_from_release
  artifact_output built
  output tag "$tag"
  output prerelease "$prerelease"
  {
    echo "## $program_name $version"
    echo
    echo "SHA-256 of $program_name.exe as built: \`$(sha256sum <"$out/$program_name.exe" | cut -c1-64)\`"
    if [ "${PRIVATE_REPOSITORY:-}" = true ]; then
      echo
      echo "Provenance: not recorded (a private repository: GitHub records it for public repositories only on the Free, Pro and Team plans; the attest job skips it)."
    fi
  } | summary
}

# --- Signing, in a job of its own --------------------------------------------------

# "yes" when FILE names updateKeys, as the program decodes it.
keyed_document() { # FILE
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import update_keys; print("yes" if update_keys.document_keys(sys.argv[2])["keys"] else "no")' \
    "$top/release" "$1"
}

# The unsigned statement of the release in DIST signed for its exe as it
# now is (after Authenticode), checked, and what names it rewritten.
sign_statement() { # DIST
  local dist=$1 dir fields version mod_url jar_args=() verify_jar=() jar http_args=() files=()
  dir=$(signing_dir)
  [ -f "$dir/update-key.json" ] ||
    fail "커뮤니티 문서에 updateKeys가 있는데 release 환경에 비밀 UPDATE_KEY가 없습니다. 릴리스 키 파일(release-key.json)의 내용 전체를 Settings → Environments → release → Environment secrets에 UPDATE_KEY로, 그 암호를 UPDATE_KEY_PASSPHRASE로 넣거나, \"sign on my PC\"로 실행하세요."
  fields=$(sed -n 2p "$dist/$program_name.exe.statement")
  version=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["version"])' "$fields")
  mod_url=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get("mod", {}).get("url", ""))' "$fields")
  if [ -n "$mod_url" ]; then
    jar=$(find "$dist" -maxdepth 1 -name '*.jar' -print -quit)
    jar_args=(--jar "$jar" --mod-url "$mod_url") verify_jar=(--jar "$jar")
  fi
  ! http_allowed || http_args=(--allow-http)
  python3 "$top/release/update_keys.py" sign --key "$dir/update-key.json" --pass-file "$dir/update-key.pass" \
    --config "$dist/config.json" --exe "$dist/$program_name.exe" "${jar_args[@]}" --version "$version" \
    "${http_args[@]}" --out "$dist/$program_name.exe.sig" >&2 ||
    fail "the update statement was not signed: the secrets UPDATE_KEY and UPDATE_KEY_PASSPHRASE of the release environment (above)"
  python3 "$top/release/update_keys.py" verify --config "$dist/config.json" "$dist/$program_name.exe.sig" \
    --exe "$dist/$program_name.exe" "${verify_jar[@]}" >/dev/null || fail "the signed statement does not verify (above)"
  rm -f "$dist/$program_name.exe.statement"
  python3 - "$dist" <<'EOF' || fail "could not rewrite RELEASE.txt"
import datetime, json, os, re, sys
dist = sys.argv[1]
with open(os.path.join(dist, "ZELKORA-Setup.exe.sig"), "rb") as f:
    data = f.read()
fields = json.loads(data.split(b"\n")[1])
key = re.search(rb"^sig ([0-9a-f]{16}) ", data, re.M).group(1).decode()
expires = datetime.datetime.fromtimestamp(fields["expires"], datetime.timezone.utc).strftime("%Y-%m-%d")
path = os.path.join(dist, "RELEASE.txt")
with open(path, encoding="utf-8") as f:
    text = f.read()
signed = ("Updates:    signed: ZELKORA-Setup.exe.sig, by update key %s, expires %s;\n"
          "            players' copies take a new exe or jar only as a statement signed by\n"
          "            the document's keys names it.\n" % (key, expires))
text = re.sub(r"^Updates: .*\n(?:            .*\n)*", lambda m: signed, text, count=1, flags=re.M)
text = text.replace("ZELKORA-Setup.exe.sig, about 600 bytes", "ZELKORA-Setup.exe.sig, %d bytes" % len(data))
with open(path, "w", encoding="utf-8") as f:
    f.write(text)
EOF
  mapfile -t files < <(find "$dist" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)
  (cd "$dist" && sha256sum -- "${files[@]}" >SHA256SUMS)
}

step_sign() {
  need BUILT
  local work built=${BUILT:-} dir signer log
  [ -f "$built/release/BUILDINFO" ] ||
    fail "$built/release is not a release folder: this attempt has no built release from the build job. Nothing is public yet: press \"Re-run all jobs\""
  work=$(work_dir)
  rm -rf "$work"
  mkdir -p "$work"
  cp -a "$built/release" "$work/release"
  dir=$(signing_dir)
  if [ "${SIGN_ON_PC:-false}" = true ]; then
    echo "Not signed here: sign on your PC (see the publish job's summary)." | summary
  elif [ -f "$dir/codesign.p12" ]; then
    local timestamp_args=()
    [ -z "${SIGNING_TIMESTAMP_URL:-}" ] || timestamp_args=(--timestamp-url "$SIGNING_TIMESTAMP_URL")
    log=$(mktemp -d)
    signer=$(bash "$top/release/sign-exe.sh" --sign-pkcs12 "$dir/codesign.p12" \
      --sign-password-file "$dir/codesign.pass" "${timestamp_args[@]}" \
      "$work/release/$program_name.exe" "$log/$program_name.exe") ||
      fail "not signed: the secrets SIGNING_PKCS12_BASE64 and SIGNING_PASSWORD of the release environment (above)"
    # As a signature made elsewhere: the page, RELEASE.txt and SHA256SUMS
    # then name the signer, and the unsigned exe stays beside it.
    bash "$top/release/adopt-signed.sh" "$work/release" "$log/$program_name.exe"
    rm -rf "$log"
    echo "Signed by $signer." | summary
  else
    echo "Not signed (no signing secrets in the release environment)." | summary
  fi
  if [ -f "$work/release/$program_name.exe.statement" ] && [ "${SIGN_ON_PC:-false}" != true ]; then
    sign_statement "$work/release"
    {
      echo
      echo "Update statement signed with the release environment's UPDATE_KEY: players' copies take this exe."
      echo "What this road does not protect against: a stolen GitHub account, which can approve its own run and have it signed. \"sign on my PC\" keeps the release key off GitHub."
    } | summary
  fi
  page_from_release
  artifact_output release
}

step_cleanup() {
  rm -rf "$(signing_dir)"
}

# --- Publishing --------------------------------------------------------------------

# publish-github.sh with ARGS: it writes its own report on the run's page;
# its lines follow, folded, for when something went wrong.
publish_with_summary() { # ARGS...
  local log status=0 summary_args=()
  [ -z "${GITHUB_STEP_SUMMARY:-}" ] || summary_args=(--summary "$GITHUB_STEP_SUMMARY")
  log=$(mktemp)
  bash "$top/release/publish-github.sh" "$@" "${summary_args[@]}" 2>&1 | tee "$log" || status=$?
  {
    echo
    echo "<details><summary>publish-github.sh</summary>"
    echo
    indented "$log"
    echo
    echo "</details>"
  } | summary
  rm -f "$log"
  return "$status"
}

# The release folder of this attempt's sign job, for the draft: a re-run
# of a failed job never counts on an earlier attempt's artifacts.
signed_release() {
  local dist=${DIST:-$(work_dir)/release}
  [ -f "$dist/BUILDINFO" ] ||
    fail "$dist is not a release folder: this attempt has no signed release from the jobs before it. Nothing is public yet: press \"Re-run all jobs\" (the draft left so far is taken over)"
  printf '%s' "$dist"
}

# The release folder made again from TAG's release on GitHub (--draft: its
# complete draft) into the work folder, its page beside it; the release's
# pre-release flag as the step output `prerelease`.
fetch_release() { # [--draft]
  need GITHUB_REPOSITORY GITHUB_TOKEN TAG
  local work community log contact_args=() summary_args=()
  safe_workspace
  community=${COMMUNITY_DIR:-$top/community}
  work=$(work_dir)
  rm -rf "$work"
  mkdir -p "$work"
  [ -z "${COMMUNITY_CONTACT:-}" ] || contact_args=(--contact "$COMMUNITY_CONTACT")
  [ -z "${GITHUB_STEP_SUMMARY:-}" ] || summary_args=(--summary "$GITHUB_STEP_SUMMARY")
  log=$(mktemp)
  bash "$top/release/publish-github.sh" --fetch "$@" --repo "$GITHUB_REPOSITORY" --tag "$TAG" \
    --out "$work/release" --config "$community/config.json" "${contact_args[@]}" \
    --api "$(api_url)" "${summary_args[@]}" | tee "$log" || { rm -f "$log" && return 1; }
  fetched_prerelease=false
  ! grep -qx 'Pre-release: yes' "$log" || fetched_prerelease=true
  output prerelease "$fetched_prerelease"
  rm -f "$log"
  page_from_release
  output folder "$(work_dir)"
}

# The complete draft, and the tag at the built commit: for the publish job,
# or, to be signed on the admin's PC, with a report that says what to do.
step_draft() {
  need GITHUB_REPOSITORY GITHUB_TOKEN TAG
  local dist
  dist=$(signed_release)
  local args=("$dist" --repo "$GITHUB_REPOSITORY" --tag "$TAG" --api "$(api_url)")
  [ "${PRERELEASE:-false}" != true ] || args+=(--prerelease)
  if [ "${SIGN_ON_PC:-false}" = true ]; then args+=(--draft-only); else args+=(--draft); fi
  [ "${GITHUB_REF_TYPE:-}" != branch ] || args+=(--branch "${GITHUB_REF_NAME:-}")
  publish_with_summary "${args[@]}"
}

# The draft, as GitHub holds it, published.
step_publish() {
  need GITHUB_REPOSITORY GITHUB_TOKEN TAG
  fetch_release --draft
  local args=("$(work_dir)/release" --repo "$GITHUB_REPOSITORY" --tag "$TAG" --api "$(api_url)")
  [ "${PRERELEASE:-false}" != true ] || args+=(--prerelease)
  publish_with_summary "${args[@]}"
}

step_publish_signed() {
  need GITHUB_REPOSITORY GITHUB_TOKEN TAG
  local work community log contact_args=()
  safe_workspace
  community=${COMMUNITY_DIR:-$top/community}
  work=$(work_dir)
  rm -rf "$work"
  mkdir -p "$work"
  [ -z "${COMMUNITY_CONTACT:-}" ] || contact_args=(--contact "$COMMUNITY_CONTACT")
  log=$(mktemp)
  publish_with_summary --publish-signed-draft --repo "$GITHUB_REPOSITORY" --tag "$TAG" --out "$work/release" \
    --config "$community/config.json" "${contact_args[@]}" --api "$(api_url)" | tee "$log" ||
    { rm -f "$log" && return 1; }
  if grep -qx 'Pre-release: yes' "$log"; then output prerelease true; else output prerelease false; fi
  rm -f "$log"
}

# Where the draft's exe was built, checked before "publish signed draft"
# publishes it.
step_provenance() {
  need GITHUB_REPOSITORY GITHUB_TOKEN TAG
  local args=(--repo "$GITHUB_REPOSITORY" --tag "$TAG" --api "$(api_url)"
    --server "${GITHUB_SERVER_URL:-https://github.com}" --branch "${DEFAULT_BRANCH:-main}")
  [ "${PRIVATE_REPOSITORY:-}" != true ] || args+=(--private)
  [ -z "${GITHUB_STEP_SUMMARY:-}" ] || args+=(--summary "$GITHUB_STEP_SUMMARY")
  python3 "$top/release/provenance.py" "${args[@]}"
}

# The page of the published release, for upload-pages-artifact. A
# pre-release never replaces the players' page: it names an exe that
# latest/download does not serve.
step_page() {
  [ "${PRERELEASE:-false}" != true ] || fail "$TAG is a pre-release: the players' page stays the latest release's"
  fetch_release
  if [ "${PRERELEASE:-false}" = true ] || [ "$fetched_prerelease" = true ]; then
    fail "$TAG is a pre-release: the players' page stays the latest release's"
  fi
}

# --- The live check ----------------------------------------------------------------

step_check() {
  local dist=${DIST:-}
  if [ -z "$dist" ]; then
    fetch_release
    dist=$(work_dir)/release
    [ "$fetched_prerelease" != true ] || PRERELEASE=true
  fi
  [ -f "$dist/BUILDINFO" ] || fail "$dist is not a release folder"
  if [ "${PRERELEASE:-false}" = true ]; then
    local note="A pre-release: the players' addresses still lead to the latest release; nothing to check."
    echo "$note"
    echo "$note" | summary
    return
  fi
  case ${PAGE_RESULT:-success} in
    success) ;;
    *)
      # A refusal by the environment's rule comes before any step of the
      # page job runs: only a job after it can say which rule to add.
      {
        echo "### The download page was not deployed"
        echo
        echo "The release is public; the page is still the previous release's."
        if [ "${GITHUB_REF_TYPE:-}" = tag ]; then
          echo "If the page job says \"Tag ... is not allowed to deploy to github-pages due to environment protection rules\", the github-pages environment allows the default branch only: add a tag rule \`v*\` (Settings, Environments, github-pages, Deployment branches and tags, Add deployment branch or tag rule, Ref type: Tag, Name pattern: v*)."
        else
          echo "If the page job says \"... is not allowed to deploy to github-pages due to environment protection rules\", run the release from the default branch, or add this branch to the github-pages environment's rules (Settings, Environments, github-pages)."
        fi
        echo "If it says \"Failed to create deployment\" or \"Not Found\", GitHub Pages is not enabled: Settings, Pages, Build and deployment, Source: GitHub Actions."
        echo "Then press \"Re-run failed jobs\": the page is deployed and this check runs again."
      } | tee /dev/stderr | summary
      return 1
      ;;
  esac
  local args=() wait=${LIVE_CHECK_WAIT:-600} pause=${LIVE_CHECK_PAUSE:-30} deadline log status
  ! http_allowed || args=(--allow-http)
  # The page that the page job deployed, checked against the release too;
  # without its address, at GitHub Pages' default one.
  args+=(--page-url "${PAGE_URL:-$(default_page_url)}")
  deadline=$((SECONDS + wait))
  log=$(mktemp)
  # The job's token goes only to the API of the run's own GitHub, never to
  # whichever host the release's BUILDINFO names.
  local token=${GITHUB_TOKEN:-} recorded
  recorded=$(sed -n 's/^GitHub-API: //p' "$dist/BUILDINFO" | head -n 1)
  [ "${recorded%/}" = "$(api_url | sed 's:/*$::')" ] || token=""
  # GitHub's download hosts take a while to serve a new release everywhere.
  while true; do
    status=0
    GITHUB_TOKEN=$token bash "$top/release/check-live.sh" "${args[@]}" "$dist" >"$log" 2>&1 || status=$?
    cat "$log"
    if ((status != 1 || SECONDS + pause > deadline)); then break; fi
    echo "Not yet what players will fetch; checking again in $pause seconds." >&2
    sleep "$pause"
  done
  {
    echo
    case $status in
      0) echo "### Live check: passed" ;;
      3) echo "### Live check: not done: GitHub's limit (press \"Re-run failed jobs\" after the time below)" ;;
      *) echo "### Live check: FAILED" ;;
    esac
    echo
    indented "$log"
  } | summary
  rm -f "$log"
  # "Publish signed draft" records the provenance after publishing: a run
  # without it ends red, and "Re-run failed jobs" records it.
  if [ -n "${ATTEST_RESULT:-}" ] && [ "$ATTEST_RESULT" != success ] && [ "${PRIVATE_REPOSITORY:-}" != true ]; then
    {
      echo
      echo "### Provenance: NOT recorded"
      echo
      echo "The attest job ended \"$ATTEST_RESULT\": the release is public without its provenance, so no one can check where this exe was built. Press \"Re-run failed jobs\"."
    } | tee /dev/stderr | summary
    ((status)) || status=1
  fi
  return "$status"
}

case ${1:-} in
  prepare) install_packages ;;
  prepare-release) install_packages --release ;;
  mingw) step_mingw ;;
  check-document) step_check_document "${@:2}" ;;
  signing-files) need RUNNER_TEMP && step_signing_files ;;
  build) step_build ;;
  sign) need RUNNER_TEMP && step_sign ;;
  cleanup) need RUNNER_TEMP && step_cleanup ;;
  draft) step_draft ;;
  publish) step_publish ;;
  publish-signed) step_publish_signed ;;
  page) step_page ;;
  provenance) step_provenance ;;
  fetch) fetch_release ;;
  fetch-draft) fetch_release --draft ;;
  check) step_check ;;
  *)
    echo "usage: bash release/workflow-step.sh prepare|prepare-release|mingw|check-document|build|signing-files|sign|cleanup|draft|publish|publish-signed|provenance|fetch|fetch-draft|page|check" >&2
    exit 2
    ;;
esac
