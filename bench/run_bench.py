#!/usr/bin/env python3
"""Whole-run figures against the stand-in services, as ratios measured in one
run (the machines are shared and noisy: quote ratios, not times).

    bench/run_bench.py PROGRAM [ROUNDS]

PROGRAM is a build whose addresses lead to the stand-in services (the
zelkora_e2e target of the release preset). Prints:
- a repeat run with everything current, against curl fetching the same
  addresses from the same server in one invocation (target: at most 1.3x);
- a first run's peak memory against the launcher archive's size (target:
  at most the archive plus 32 MiB).
"""
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Machine, Services  # noqa: E402

FILLER_MIB = 96


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def main():
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with Services(program=program, filler_mib=FILLER_MIB) as services:
        machine = Machine(standins=("tasklist.exe", "taskkill.exe"))
        try:
            saved = machine.download(program)
            env = dict(machine.env, PATH=machine.bin + ":/usr/bin:/bin")
            # First run under /usr/bin/time for the peak resident set.
            first = subprocess.run(["/usr/bin/time", "-v", saved], env=env, cwd=machine.downloads,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, check=True)
            peak_kib = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)",
                                     first.stderr).group(1))
            archive_size = len(subprocess.run(
                ["curl", "-s", services.base() + "/download/PrismLauncher-Windows-MSVC-Portable-9.4.zip"],
                check=True, stdout=subprocess.PIPE).stdout)

            installed = machine.path("BrambleHolt.exe")
            services.clear_log()
            timed([installed], env=env, cwd=machine.root, stdin=subprocess.DEVNULL)
            urls = [services.base() + r["path"] for r in services.requests()]
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(timed([installed], env=env, cwd=machine.root, stdin=subprocess.DEVNULL))
                theirs.append(timed(["curl", "-s", "-o", "/dev/null"] +
                                    sum((["-o", "/dev/null", u] for u in urls), [])[2:]))
        finally:
            machine.cleanup()
    ours_m, theirs_m = statistics.median(ours), statistics.median(theirs)
    print("repeat run: %d requests (%s)" % (len(urls), ", ".join(u.split("/", 3)[3][:40] for u in urls)))
    print("  median %.1f ms, curl %.1f ms for the same addresses: ratio %.2f (target <= 1.3)"
          % (ours_m * 1e3, theirs_m * 1e3, ours_m / theirs_m))
    mib = 1 << 20
    print("first run: peak RSS %.1f MiB, launcher archive %.1f MiB: peak - archive = %.1f MiB "
          "(target <= 32)" % (peak_kib * 1024 / mib, archive_size / mib,
                              (peak_kib * 1024 - archive_size) / mib))
    # The ratio moves with the machine's load: quote it with the figures.
    print("load average: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
