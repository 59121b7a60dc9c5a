#!/usr/bin/env bash
# The launcher install against unzip, as ratios measured in one run (the
# machines are shared and noisy: quote ratios, not times).
#
#     bench/unpack_bench.sh [ROUNDS]
#
# Builds the release preset in build/unpack-bench (or $UNPACK_BENCH_BUILD),
# makes a launcher-sized archive (about 1,500 entries, about 150 MiB
# unpacked, deflated: large library files and many small ones), serves it from loopback with the
# scripted test server, and alternates:
#   - installPrism fetching the release document and the archive from
#     loopback and unpacking into an empty folder;
#   - unzip -q -o of the same archive file into another empty folder.
# Prints the median times, their ratio (target: at most 1.0) and our peak
# resident set against the archive's size (target: at most archive + 32 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ROUNDS=${1:-5}
BUILD=${UNPACK_BENCH_BUILD:-$ROOT/build/unpack-bench}
WORK=$BUILD/work

# GCC 12 at -O3 reports false -Wrestrict positives inside libstdc++'s string
# code (GCC bug 105329); they must not stop a measurement.
cmake --preset release -B "$BUILD" -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
cmake --build "$BUILD" --target zelkora_core zelkora_files ZELKORA-Setup_config >/dev/null

# A driver that does what step 1 of a run does, nothing else.
mkdir -p "$WORK"
cat >"$BUILD/unpack_bench_main.cpp" <<'EOF'
#include <cstdio>

#include "prism_install.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Error e = installPrism(argv[2], argv[1]);
  if (e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  return 0;
}
EOF
c++ -std=c++20 -O2 -I"$ROOT/launcher" -o "$BUILD/unpack_bench" "$BUILD/unpack_bench_main.cpp" \
  "$BUILD/libzelkora_core.a" "$BUILD/libzelkora_documents.a" "$BUILD/libZELKORA-Setup_config.a" \
  "$BUILD/libzelkora_files.a" -lcurl -lzip -lz -lcrypto

exec python3 - "$ROOT" "$BUILD" "$WORK" "$ROUNDS" <<'EOF'
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

root, build, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
MIB = 1 << 20
archive = os.path.join(work, "PrismLauncher-Windows-MSVC-Portable-bench.zip")


def library_bytes(rng, size):
    # Machine code compresses to about half: alternate noise with runs of
    # repeated structure.
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(2048)
        out += (b"\x48\x89\x5c\x24\x08\x57\x48\x83\xec\x20" * 205)[:2048]
    return bytes(out[:size])


def small_bytes(rng, size):
    words = [b"Qt", b"plugin", b"translation", b"icon", b"theme", b"<svg>", b"qml", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" " + rng.randbytes(4).hex().encode()
    return bytes(out[:size])


def make_archive():
    rng = random.Random(1500)
    total = 0
    with zipfile.ZipFile(archive + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("prismlauncher.exe", library_bytes(rng, 8 * MIB))
        total += 8 * MIB
        for i in range(24):
            size = rng.randint(2 * MIB, 6 * MIB)
            z.writestr(f"lib{i:02}.dll", library_bytes(rng, size))
            total += size
        for d in ("plugins/platforms/", "plugins/styles/", "translations/", "jars/"):
            z.writestr(d, b"")
        n = 0
        while n < 1470:
            folder = ("plugins/platforms", "plugins/styles", "translations", "jars",
                      "themes/icons")[n % 5]
            size = rng.randint(1024, 60 * 1024)
            z.writestr(f"{folder}/file{n:04}.dat", small_bytes(rng, size))
            total += size
            n += 1
    os.replace(archive + ".tmp", archive)
    return total


if not os.path.exists(archive):
    make_archive()
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
unpacked = sum(i.file_size for i in infos)
archive_size = os.path.getsize(archive)

server_dir = os.path.join(work, "server")
shutil.rmtree(server_dir, ignore_errors=True)
os.makedirs(server_dir)
os.symlink(archive, os.path.join(server_dir, "archive.zip"))
server = subprocess.Popen(["python3", os.path.join(root, "tests/support/test_server.py"),
                           "--dir", server_dir])
try:
    port_file = os.path.join(server_dir, "port")
    while not os.path.exists(port_file):
        time.sleep(0.05)
    base = "http://127.0.0.1:" + open(port_file).read().strip()
    release = {"assets": [{"name": os.path.basename(archive),
                           "browser_download_url": base + "/p.zip"}]}
    with open(os.path.join(server_dir, "routes.json"), "w") as f:
        json.dump({"/repos/PrismLauncher/PrismLauncher/releases/latest":
                   {"body": json.dumps(release)},
                   "/p.zip": {"body_file": "archive.zip"}}, f)

    def measured(cmd, dest):
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        subprocess.run(["sync"])
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=True)
        elapsed = time.perf_counter() - start
        return elapsed, int(done.stderr.split()[-1])

    ours_dir, unzip_dir = os.path.join(work, "ours"), os.path.join(work, "unzip")
    ours, theirs, peaks = [], [], []
    for r in range(rounds):
        steps = [("ours", [os.path.join(build, "unpack_bench"), base, ours_dir], ours_dir),
                 ("unzip", ["unzip", "-q", "-o", archive, "-d", unzip_dir], unzip_dir)]
        if r % 2:
            steps.reverse()
        for name, cmd, dest in steps:
            elapsed, peak_kib = measured(cmd, dest)
            if name == "ours":
                ours.append(elapsed)
                peaks.append(peak_kib)
            else:
                theirs.append(elapsed)
    # The list of what the unpack wrote is ours alone.
    check = subprocess.run(["diff", "-r", "-q", "-x", "zelkora-launcher-files.txt", ours_dir,
                            unzip_dir])
finally:
    server.terminate()
    server.wait()

peak = max(peaks) * 1024
print(f"archive: {len(infos)} entries, {unpacked / MIB:.1f} MiB unpacked, "
      f"{archive_size / MIB:.1f} MiB deflated; {rounds} rounds")
print(f"installPrism (loopback): median {statistics.median(ours):.3f} s")
print(f"unzip -q -o:             median {statistics.median(theirs):.3f} s")
print(f"ratio ours/unzip: {statistics.median(ours) / statistics.median(theirs):.2f} (target <= 1.0)")
print(f"peak RSS: {peak / MIB:.1f} MiB = archive + {(peak - archive_size) / MIB:.1f} MiB "
      f"(target <= archive + 32 MiB)")
print("trees identical" if check.returncode == 0 else "TREES DIFFER")
EOF
