# shellcheck shell=bash
# RELEASE.txt of a release folder, sourced by release.sh. release_notes
# prints it from these variables (empty when they do not apply):
#
#   version commit dirty origin      what was built, from where
#   github_api modrinth_api          addresses given to the build, if not the defaults
#   signer timestamp_url             the signature (signer empty: not signed)
#   signing_case                     bought or self-made (release/signing-case.sh)
#   launcher_url manifest_url doc_mod_url   the document's fields
#   mod_url jar_name                 with --mod: the jar's address and file
#   exe_size manifest_size jar_size  the release's sizes in bytes
#   rebuild                          the command that rebuilds and compares
#   picture                          the page's picture file, beside index.html
#   contact                          the admins' address on the page (--contact)
#   keyed                            1 when the document names updateKeys
#   update_key_id statement_expires statement_size   the signed statement, when keyed
#
# Every sentence about what players fetch follows what the program does
# with that document: no launcherUrl, no update check; a manifestUrl, the
# manifest at every start and the jar only when it changed; else the jar
# whole at every start; a keyed document, the statement at every start and
# the exe and the jar only when it names others.

# checkout_state TOP: sets commit, commit_state (clean, uncommitted changes
# or unknown) and dirty (the notes' words for it) for the source in TOP. A
# source that is not its own git checkout (a ZIP download, even one unpacked
# inside another repository) has no commit to claim, clean or not.
# shellcheck disable=SC2034 # commit_state is the caller's
checkout_state() {
  local top=$1 root
  commit=unknown commit_state=unknown
  dirty=": the source is not a git checkout, so no commit names it"
  root=$(git -C "$top" rev-parse --show-toplevel 2>/dev/null) || return 0
  [ "$(realpath -- "$root")" = "$(realpath -- "$top")" ] || return 0
  commit=$(git -C "$top" rev-parse HEAD 2>/dev/null) || {
    commit=unknown
    return 0
  }
  if [ -n "$(git -C "$top" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit_state="uncommitted changes"
    dirty=" with uncommitted changes: others cannot rebuild this exe from the commit alone"
  else
    commit_state=clean dirty=""
  fi
}

# upload_place FILE URL: where FILE goes for URL, under the arrow. A host
# serves it under the address's last part, so that is its name there; on
# GitHub Releases the address also names the release: its tag, or the
# latest one.
upload_place() {
  local file=$1 url=$2 name path
  path=${url%%[?#]*}
  name=${path##*/}
  if [[ $path =~ ^https://github\.com/([^/]+/[^/]+)/releases/download/([^/]+)/[^/]+$ ]]; then
    echo "     GitHub: in ${BASH_REMATCH[1]}, the release tagged ${BASH_REMATCH[2]}, an asset named $name"
  elif [[ $path =~ ^https://github\.com/([^/]+/[^/]+)/releases/latest/download/[^/]+$ ]]; then
    echo "     GitHub: in ${BASH_REMATCH[1]}, the release marked Latest (this one, once"
    echo "     published), an asset named $name"
  else
    echo "     the file's name there: $name (the address's last part)"
  fi
  [ "$name" = "$file" ] || echo "     so upload it under the name $name, not $file"
}

# shellcheck disable=SC2154 # the variables are the caller's
release_notes() {
  local exe="ZELKORA-Setup.exe"
  echo "ZELKORA-Setup $version"
  echo
  echo "Version:    $version (the exe's file properties, Details, show it)"
  echo "Source:     commit $commit$dirty"
  echo "Document:   config.json (compiled in)"
  [ -z "$github_api" ] || echo "GitHub API: $github_api"
  [ -z "$modrinth_api" ] || echo "Modrinth API: $modrinth_api"
  [ -z "${contact:-}" ] || echo "Contact:    $contact"
  echo "Built with: see BUILDINFO (compiler, libraries, their sources and our patches)"
  if [ -n "$signer" ]; then
    echo "Signed:     SHA-256, by ${signer#subject=}${timestamp_url:+, time-stamped by $timestamp_url}"
    if [ "${signing_case:-}" = bought ]; then
      echo "            a bought certificate: Windows shows this signer as the publisher"
    else
      echo "            a self-made certificate: Windows shows \"알 수 없는 게시자\" (Unknown"
      echo "            publisher), as for an unsigned exe; the page tells players so"
    fi
    echo "            ZELKORA-Setup.unsigned.exe is the same exe before signing"
  else
    echo "Signed:     no"
  fi
  if [ "${keyed:-0}" = 1 ]; then
    echo "Updates:    signed: $exe.sig, by update key $update_key_id, expires $statement_expires;"
    echo "            players' copies take a new exe or jar only as a statement signed by"
    echo "            the document's keys names it. Sign it again before it expires:"
    echo "            bash release/release.sh --refresh-statement RELEASE --update-key FILE"
  else
    echo "Updates:    not signed: the document names no updateKeys, so installed copies"
    echo "            take any exe at launcherUrl; whoever can replace that file runs code"
    echo "            on players' PCs"
  fi
  echo
  if [[ $launcher_url$manifest_url == *//github.com/* ]]; then
    # GitHub's web page cannot rename an asset, and a draft hides all until
    # it is published.
    echo "Upload, in this order (publish-github.sh does it all; by hand: a draft release"
    echo "on the Releases page, every file attached, then Publish release):"
  elif [ "${keyed:-0}" = 1 ]; then
    echo "Upload, in this order (the exe under a temporary name, then renamed; the"
    echo "statement last):"
  else
    echo "Upload, in this order (the exe last, under a temporary name, then renamed):"
  fi
  if [ -n "$jar_name" ]; then
    echo "  $jar_name -> $mod_url"
    upload_place "$jar_name" "$mod_url"
    if [ -n "$manifest_size" ]; then
      echo "  manifest.json -> $manifest_url"
      upload_place manifest.json "$manifest_url"
    fi
  elif [ -n "$manifest_url" ]; then
    echo "  (no manifest in this release: the one at $manifest_url stays what players read;"
    echo "   --mod makes one)"
  fi
  if [ -n "$launcher_url" ]; then
    echo "  $exe -> $launcher_url"
    upload_place "$exe" "$launcher_url"
    if [ "${keyed:-0}" = 1 ]; then
      echo "  $exe.sig -> $launcher_url.sig"
      upload_place "$exe.sig" "$launcher_url.sig"
      echo "     last: until it is there, players' copies keep the release they have"
    fi
  else
    echo "  $exe -> wherever players download it (launcherUrl is empty: installed"
    echo "   copies never fetch it, so each player runs a new release by hand)"
  fi
  if [ -n "$jar_name" ]; then
    echo "A new address for each new jar (a tagged download) leaves no moment in which"
    echo "a player gets the new jar checked against the old manifest, or the reverse."
  fi
  echo
  echo "Then the download page: index.html and $picture together, in one folder, at the"
  echo "address that players are given (the page names this exe's SHA-256: an older page"
  echo "tells players the wrong one)."
  echo
  echo "Then check what players will fetch:  bash release/check-live.sh --page-url PAGE RELEASE"
  echo "where PAGE is the page's address."
  echo
  echo "What each player's start downloads from the community's addresses:"
  if [ "${keyed:-0}" = 1 ]; then
    echo "  $exe.sig, $statement_size bytes, at every start (the update check);"
    echo "  $exe, $exe_size bytes, only when the statement names another exe"
    if [ -n "$jar_name" ]; then
      echo "  $jar_name, $jar_size bytes, only when the player's copy differs from the"
      echo "  statement's (a keyed build never reads the manifest)"
    else
      echo "  no mod from this statement: it names no jar, so none is downloaded"
    fi
  elif [ -n "$launcher_url" ]; then
    echo "  $exe, $exe_size bytes, at every start of the installed copy (the update check)"
  else
    echo "  nothing for the exe: launcherUrl is empty, so there is no update check"
  fi
  if [ "${keyed:-0}" = 1 ]; then
    :
  elif [ -n "$jar_name" ]; then
    echo "  manifest.json, $manifest_size bytes, at every start;"
    echo "  $jar_name, $jar_size bytes, only when the player's copy differs from it"
  elif [ -n "$manifest_url" ]; then
    echo "  the manifest at $manifest_url at every start, and the jar it names only"
    echo "  when the player's copy differs from its sha1 (whole at every start when it"
    echo "  names no sha1)"
  elif [ -n "$doc_mod_url" ]; then
    echo "  the mod jar at $doc_mod_url, whole, at every start (no manifest names its digest)"
  else
    echo "  no mod: the document names no address, so brambleholt-ui.jar is copied from"
    echo "  beside the program, when there is one"
  fi
  echo
  echo "Check these files:  sha256sum -c SHA256SUMS"
  echo
  echo "Rebuild the exe from the source and compare (several minutes; the mingw"
  echo "libraries are rebuilt too, and a signature is taken off before comparing;"
  echo "when the two differ it says which recorded input differs on that machine):"
  if [ "$commit" = unknown ]; then
    echo "  (from this same source: it is not a git checkout, so keep a copy of it)"
  else
    echo "  git clone $origin zelkora && cd zelkora && git checkout $commit"
  fi
  echo "  $rebuild"
  echo "where RELEASE is this folder."
}
