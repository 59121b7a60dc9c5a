#!/usr/bin/env bash
# The Wine session of one test run, in a folder of the build:
#
#   session.sh start DIR    a fresh prefix in DIR/prefix (reporting Windows 10,
#                           which Schannel's ALPN needs), a wineserver that
#                           outlives the short gaps between tests, and the
#                           host bridge (host_bridge.py) on DIR/spool
#   session.sh prefix DIR   the prefix only, made when it is missing
#   session.sh stop DIR     the bridge and the wineserver stopped
#
# Wine's output goes to DIR/wine.log: nothing of a daemon may hold the
# caller's pipes, or CTest would wait for it.
set -euo pipefail

mode=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY LC_ALL

log="$dir/wine.log"

make_prefix() {
  # Concurrent first uses (test discovery, a fixture) make it once.
  exec 9>"$dir/prefix.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.zelkora-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The prefix's server stays while tests come and go.
    wineserver -p30 </dev/null >>"$log" 2>&1
    # No Mono or Gecko: nothing here needs them, and their installers ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >>"$log" 2>&1
    wine winecfg -v win10 </dev/null >>"$log" 2>&1
    touch "$WINEPREFIX/.zelkora-ready"
  fi
  flock -u 9
}

stop_session() {
  if [ -f "$dir/bridge.pid" ]; then
    kill "$(cat "$dir/bridge.pid")" 2>/dev/null || true
    rm -f "$dir/bridge.pid"
  fi
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k </dev/null >>"$log" 2>&1 || true
  fi
}

case $mode in
  prefix)
    make_prefix
    ;;
  start)
    stop_session
    rm -rf "$WINEPREFIX" "$dir/spool"
    : >"$log"
    make_prefix
    setsid python3 "$here/host_bridge.py" --spool "$dir/spool" </dev/null >>"$dir/bridge.log" 2>&1 &
    echo $! >"$dir/bridge.pid"
    for _ in $(seq 500); do
      [ -f "$dir/spool/bridge.ready" ] && exit 0
      sleep 0.02
    done
    echo "session.sh: the host bridge did not start (see $dir/bridge.log)" >&2
    exit 1
    ;;
  stop)
    stop_session
    ;;
  *)
    echo "usage: session.sh start|prefix|stop DIR" >&2
    exit 2
    ;;
esac
