#!/usr/bin/env bash
# The network layer against curl and sha1sum, as ratios measured in one run
# (the machines are shared and noisy: quote ratios, not times).
#
#     bench/http_bench.sh [ROUNDS]      # at least 5; default 7
#
# Builds the release preset in build/http-bench and a driver over the
# network layer, serves a 256 MiB body from loopback with the scripted test
# server (which sends a file as it reads it), and times, round by round:
#   - getBytes of the body (Content-Length given) against curl -s -o /dev/null,
#     which holds nothing, and against curl -s -o into a file on /dev/shm
#     (tmpfs), which holds the same bytes in memory as getBytes does;
#   - getBytes of the same content gzip-encoded (its size unknown until the
#     end) against curl -s --compressed -o /dev/null;
#   - sha1File of a 256 MiB file against sha1sum.
# Each round runs every command once, in an order shuffled anew, after a
# pause of HTTP_BENCH_PAUSE seconds (default 3) before each: long enough for
# a kernel that hands free memory back to its host to do so, so that no
# command meets pages the one before it left warm. Prints the medians, the
# throughput ratios and our peak resident set from /usr/bin/time against
# the targets, and exits 1 when one is missed:
#   - getBytes at least 0.8 of curl's throughput into /dev/null and 0.95 of
#     curl's into /dev/shm; the gzip path at least 0.8 of curl --compressed;
#     sha1File at least 0.9 of sha1sum's;
#   - peak resident set at most N + 16 MiB for a body of N bytes, both
#     paths; sha1File at most 16 MiB whatever the file's size.
# Not hyperfine: it runs one command's rounds together, and on a shared
# machine whose load drifts, interleaving gives the fairer ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${1:-7}
PAUSE=${HTTP_BENCH_PAUSE:-3}
if ! [[ $RUNS =~ ^[0-9]+$ ]] || [ "$RUNS" -lt 5 ]; then
  echo "usage: bench/http_bench.sh [ROUNDS]  (at least 5 rounds, for a median)" >&2
  exit 2
fi
BUILD=$ROOT/build/http-bench
WORK=$BUILD/work
MIB=$((1 << 20))
SIZE=$((256 * MIB))

# GCC 12 at -O3 reports false -Wrestrict positives inside libstdc++'s string
# code (GCC bug 105329); they must not stop a measurement.
cmake --preset release -B "$BUILD" -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
cmake --build "$BUILD" --target zelkora_core >/dev/null

mkdir -p "$WORK"
cat >"$BUILD/http_bench_main.cpp" <<'EOF'
#include <cstdio>
#include <cstring>

#include "digest.h"
#include "http.h"

// get URL: fetch the body and print its size; sha1 PATH: print the digest.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "get") == 0) {
    Result<std::string> body = getBytes(argv[2]);
    if (!body.ok()) {
      std::fprintf(stderr, "%s\n", body.error().message().c_str());
      return 1;
    }
    std::printf("%zu\n", body->size());
    return 0;
  }
  std::string digest = sha1File(argv[2]);
  std::printf("%s\n", digest.c_str());
  return digest.empty() ? 1 : 0;
}
EOF
c++ -std=c++20 -O2 -I"$ROOT/launcher" -o "$BUILD/http_bench" "$BUILD/http_bench_main.cpp" \
  "$BUILD/libzelkora_core.a" "$BUILD/libzelkora_documents.a" -lcurl -lzip -lz -lcrypto

# Content that gzip shrinks to about three quarters, like the archives and
# jars this program fetches do a little: base64 of random bytes.
DATA=$WORK/body.bin
if [ ! -f "$DATA" ] || [ "$(stat -c %s "$DATA")" -ne "$SIZE" ]; then
  head -c $((SIZE * 3 / 4)) /dev/urandom | base64 -w 0 | head -c "$SIZE" >"$DATA.tmp"
  mv "$DATA.tmp" "$DATA"
  gzip -c -6 "$DATA" >"$DATA.gz"
fi

# curl's file on tmpfs: pages in memory, as our body is.
SHM_FILE=/dev/shm/zelkora-http-bench-$$

SERVER_DIR=$WORK/server
rm -rf "$SERVER_DIR"
mkdir -p "$SERVER_DIR"
ln -s "$DATA" "$SERVER_DIR/body.bin"
ln -s "$DATA.gz" "$SERVER_DIR/body.bin.gz"
cat >"$SERVER_DIR/routes.json" <<'EOF'
{"/body": {"body_file": "body.bin"},
 "/gzip": {"body_file": "body.bin.gz", "headers": {"Content-Encoding": "gzip"}}}
EOF
python3 "$ROOT/tests/support/test_server.py" --dir "$SERVER_DIR" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; wait $SERVER 2>/dev/null || true; rm -f "$SHM_FILE"' EXIT
while [ ! -s "$SERVER_DIR/port" ]; do sleep 0.05; done
BASE=http://127.0.0.1:$(cat "$SERVER_DIR/port")

# Correctness first: the same bytes as the file.
[ "$("$BUILD/http_bench" get "$BASE/body")" = "$SIZE" ]
[ "$("$BUILD/http_bench" get "$BASE/gzip")" = "$SIZE" ]
[ "$("$BUILD/http_bench" sha1 "$DATA")" = "$(sha1sum "$DATA" | cut -d' ' -f1)" ]

# Each round runs every command once, in a fresh random order, each after a
# pause: the machine's drifting load and the state of its free memory fall
# on every command alike.
python3 - "$WORK/results.json" "$RUNS" "$BASE" "$DATA" "$BUILD/http_bench" "$SHM_FILE" "$PAUSE" <<'EOF'
import json
import random
import subprocess
import sys
import time

out, runs, base, data, driver, shm_file, pause = sys.argv[1:8]
runs = int(runs)
pause = float(pause)
commands = {
    "curl": ["curl", "-s", "-o", "/dev/null", base + "/body"],
    "curl-shm": ["curl", "-s", "-o", shm_file, base + "/body"],
    "getBytes": [driver, "get", base + "/body"],
    "curl-gzip": ["curl", "-s", "--compressed", "-o", "/dev/null", base + "/gzip"],
    "getBytes-gzip": [driver, "get", base + "/gzip"],
    "sha1sum": ["sha1sum", data],
    "sha1File": [driver, "sha1", data],
}
seed = random.randrange(1 << 32)
print(f"order seed {seed}; {pause:g} s pause before each command", flush=True)
shuffled = random.Random(seed)
results = {name: {"times": [], "peaks": []} for name in commands}
for r in range(runs + 1):  # round 0 only warms up
    order = list(commands)
    shuffled.shuffle(order)
    for name in order:
        time.sleep(pause)
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + commands[name],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
        if r > 0:
            results[name]["times"].append(time.perf_counter() - start)
            results[name]["peaks"].append(int(done.stderr.split()[-1]) * 1024)
json.dump(results, open(out, "w"))
EOF

python3 - "$WORK/results.json" "$SIZE" <<'EOF'
import json
import os
import statistics
import sys

results = json.load(open(sys.argv[1]))
size = int(sys.argv[2])
mib = 1 << 20
missed = []


def median(name):
    return statistics.median(results[name]["times"])


def check(met, what):
    if not met:
        missed.append(what)
    return "" if met else "  MISSED"


print(f"body: {size / mib:.0f} MiB; {len(results['curl']['times'])} rounds, medians")
for ours, anchor, target in (("getBytes", "curl", 0.8), ("getBytes", "curl-shm", 0.95),
                             ("getBytes-gzip", "curl-gzip", 0.8), ("sha1File", "sha1sum", 0.9)):
    ratio = median(anchor) / median(ours)
    print(f"{ours:>14}: {median(ours):.3f} s, {size / mib / median(ours):6.1f} MiB/s | "
          f"{anchor:>9}: {median(anchor):.3f} s | throughput ratio {ratio:.2f} "
          f"(target >= {target}){check(ratio >= target, f'{ours} against {anchor}')}")
for name in ("getBytes", "getBytes-gzip", "curl"):
    peak = max(results[name]["peaks"])
    sign = "+" if peak >= size else "-"
    target = ""
    if name.startswith("getBytes"):
        target = " (target <= N + 16 MiB)" + check(peak <= size + 16 * mib, f"{name} peak")
    print(f"peak RSS {name:>13}: {peak / mib:6.1f} MiB = N {sign} "
          f"{abs(peak - size) / mib:.1f} MiB{target}")
# The file is hashed in blocks: a fixed bound, whatever its size.
for name in ("sha1File", "sha1sum"):
    peak = max(results[name]["peaks"])
    target = ""
    if name == "sha1File":
        target = " (target <= 16 MiB)" + check(peak <= 16 * mib, "sha1File peak")
    print(f"peak RSS {name:>13}: {peak / mib:6.1f} MiB{target}")


def first_line(path):
    try:
        with open(path) as f:
            return f.readline().strip()
    except OSError:
        return "unknown"


print(f"transparent huge pages: {first_line('/sys/kernel/mm/transparent_hugepage/enabled')}; "
      "load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
if missed:
    print("missed: " + "; ".join(missed))
    sys.exit(1)
EOF
