#!/usr/bin/env bash
# The community's update keys and the signed update statements that players'
# keyed builds require before they take a new exe or jar:
#
#   bash release/update-keys.sh new DIR [--pass-file FILE] [--recovery-pass-file FILE]
#   bash release/update-keys.sh new DIR --release-only [--pass-file FILE]
#   bash release/update-keys.sh certify --recovery FILE --new FILE [--pass-file FILE]
#   bash release/update-keys.sh check DOC
#   bash release/update-keys.sh restore [BACKUP.txt] --out FILE [--pass-file FILE]
#   bash release/update-keys.sh ready --key FILE [--pass-file FILE] --config DOC --version VERSION
#        [--allow-http]
#   bash release/update-keys.sh statement --config DOC --exe FILE --version VERSION
#        [--jar FILE --mod-url URL] [--expires-days N] [--refresh] [--allow-http] --out FILE
#   bash release/update-keys.sh sign --key FILE [--pass-file FILE] --config DOC --exe FILE
#        (--version VERSION [--jar FILE --mod-url URL] [--expires-days N] [--refresh]
#         | --statement UNSIGNED [--jar FILE]) [--allow-http] --out FILE
#
# new: DIR/release-key.json and DIR/recovery-key.json, the updateKeys value
#   for the document, and the recovery key's backup for paper;
#   --release-only: a new release key alone, for a rotation.
# certify: the cert line by which the recovery key moves players to a new
#   release key; it is kept in the new key's file, and every statement that
#   key signs carries it.
# check: every key of the document's updateKeys is a point on the curve
#   (Wine's CNG takes an off-curve key at import).
# restore: the recovery key's file again, from its paper backup.
# ready: what sign checks that needs no exe, before a build: the key opens
#   and the document trusts it, the version rises above the live one's.
# statement: an unsigned statement, for signing in update-keys.html.
# sign: the statement made (or the unsigned one given) and signed. Refused:
#   a version not above the live statement's (launcherUrl + ".sig"; with
#   --refresh, the same version and exe again), issued more than a day ahead
#   of the host's clock, expires more than 400 days on (default 180), a key
#   the document neither names nor certifies, a statement of another exe or
#   jar.
#
# Passphrases come from --pass-file (its first line) or a prompt, never from
# the command line, and are never printed. Exit status 0 when done, 1 when
# refused or failed, 2 for a wrong call.
set -euo pipefail

if (($# == 0)) || [ "$1" = --help ] || [ "$1" = -h ]; then
  sed -n '5,/^#$/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
status=0
python3 "$(dirname "$0")/update_keys.py" "$@" || status=$?
if ((status == 2)); then
  sed -n '5,/^#$/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
fi
exit "$status"
