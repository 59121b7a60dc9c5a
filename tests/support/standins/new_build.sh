#!/bin/sh
# Stand-in for a published build of the program: records its arguments and
# working folder in $STANDIN_DIR, then ends with $NEW_BUILD_STATUS. The tests
# pad it with a comment to the size they need. The marker line makes it a
# build of the program for the update check.
# ZELKORA-Build: OriginalFilename=ZELKORA-Setup.exe; ProductName=ZELKORA
printf '%s\n' "$@" > "$STANDIN_DIR/new_build.args"
pwd -P > "$STANDIN_DIR/new_build.cwd"
exit "${NEW_BUILD_STATUS:-0}"
