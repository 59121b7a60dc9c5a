#!/usr/bin/env bash
# The check that tells at step 1 whether the launcher is installed, on a
# launcher-sized folder, against reading the same files whole.
#
#     bench/installed_bench.sh [ROUNDS]
#
# Builds the release preset in build/installed-bench and a driver that lays
# out a folder like a portable Prism Launcher's: the exe and 60 DLLs of Qt's
# sizes (a few of several MiB, most of tens to hundreds of KiB, about 50 MiB
# in all), each importing others and system DLLs. It then alternates:
#   - checkLauncher over the folder by its list (headers and import tables
#     only, and each listed file's information);
#   - readFile of every one of those files, as a check that reads them whole
#     would.
# Prints both medians, warm page cache, our processor time (the wall time
# of a loaded machine is mostly waiting), and whether ours meets its goal of
# at most 10 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ROUNDS=${1:-21}
BUILD=$ROOT/build/installed-bench
WORK=$BUILD/work

# GCC 12 at -O3 reports false -Wrestrict positives inside libstdc++'s string
# code (GCC bug 105329); they must not stop a measurement.
cmake --preset release -B "$BUILD" -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
cmake --build "$BUILD" --target zelkora_core zelkora_files ZELKORA-Setup_config >/dev/null

cat >"$BUILD/installed_bench_main.cpp" <<'EOF'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs.h"
#include "launcher_runtime.h"
#include "pe_builder.h"

namespace {

// Sizes in KiB of a Qt 6 portable launcher's DLLs, largest first.
const unsigned kSizesKiB[] = {9100, 6400, 6100, 4200, 2900, 2400, 1800, 1500, 1200, 1100,
                              950,  870,  800,  760,  700,  640,  600,  560,  520,  480,
                              440,  410,  380,  350,  330,  300,  280,  260,  240,  220,
                              200,  190,  180,  170,  160,  150,  140,  130,  120,  110,
                              100,  95,   90,   85,   80,   75,   70,   65,   60,   55,
                              50,   45,   40,   36,   32,   28,   24,   20,   16,   12};

std::string dllName(size_t i) {
  return "Qt6Part" + std::to_string(i) + ".dll";
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path dir = argv[1];
  const int rounds = std::stoi(argv[2]);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "launcher");
  std::filesystem::create_directories(dir / "system");
  const size_t count = std::size(kSizesKiB);
  std::vector<std::string> files;
  std::vector<std::string> all = {"KERNEL32.dll", "USER32.dll"};
  for (size_t i = 0; i < count; i++) all.push_back(dllName(i));
  for (size_t i = 0; i < count; i++) {
    // Each imports the next few and the system's.
    std::vector<std::string> imports = {"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
    for (size_t j = i + 1; j < std::min(count, i + 4); j++) imports.push_back(dllName(j));
    std::string image = PeBuilder()
                            .imports(imports)
                            .resources(std::string(size_t{kSizesKiB[i]} * 1024, '\x90'))
                            .build();
    write(dir / "launcher" / dllName(i), image);
    files.push_back((dir / "launcher" / dllName(i)).string());
  }
  write(dir / "launcher" / "prismlauncher.exe",
        PeBuilder().imports(all).resources(std::string(5 << 20, '\x90')).build());
  files.push_back((dir / "launcher" / "prismlauncher.exe").string());
  for (const char* name : {"KERNEL32.dll", "USER32.dll"}) write(dir / "system" / name, "");

  DllSearch search;
  search.kind = {ImageFormat::Pe, kMachineAmd64};
  search.places.checks = true;
  search.places.systemFolders = {(dir / "system").string()};
  const std::string exe = (dir / "launcher" / "prismlauncher.exe").string();
  // The archive's list: every file of the folder, judged as a run judges it.
  std::vector<std::string> listed;
  for (const std::string& f : files) listed.push_back(std::filesystem::path(f).filename().string());
  const LauncherCheck first = checkLauncher(exe, &listed, search);
  if (!first.installed || !first.missing.empty()) {
    std::fprintf(stderr, "the bench folder does not count as installed\n");
    return 1;
  }
  std::vector<double> ours, oursCpu, whole;
  for (int r = 0; r < rounds; r++) {
    const std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = checkLauncher(exe, &listed, search).installed;
    auto t1 = std::chrono::steady_clock::now();
    oursCpu.push_back(1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
    size_t bytes = 0;
    for (const std::string& f : files) bytes += readFile(f)->size();
    auto t2 = std::chrono::steady_clock::now();
    if (!ok || bytes == 0) return 1;
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    whole.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  size_t total = 0;
  for (const std::string& f : files) total += std::filesystem::file_size(f);
  const double m = medianMs(ours);
  std::printf("folder: %zu DLLs and the exe, %.1f MiB\n", count, total / 1048576.0);
  std::printf("checkLauncher (one walk, by the list): median %.2f ms over %d rounds (goal: at most 10 ms) %s\n", m,
              rounds, m <= 10 ? "MET" : "MISSED");
  std::printf("  its processor time (user and system): median %.2f ms\n", medianMs(oursCpu));
  std::printf("reading every file whole: median %.2f ms (ratio ours/whole %.3f)\n",
              medianMs(whole), m / medianMs(whole));
  return m <= 10 ? 0 : 1;
}
EOF
c++ -std=c++20 -O2 -I"$ROOT/launcher" -I"$ROOT/tests" -o "$BUILD/installed_bench" \
  "$BUILD/installed_bench_main.cpp" "$BUILD/libzelkora_core.a" "$BUILD/libzelkora_documents.a" \
  "$BUILD/libZELKORA-Setup_config.a" "$BUILD/libzelkora_files.a" -lcurl -lzip -lz -lcrypto
exec "$BUILD/installed_bench" "$WORK" "$ROUNDS"
