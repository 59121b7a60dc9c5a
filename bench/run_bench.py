#!/usr/bin/env python3
"""Whole-run figures against the stand-in services, as ratios measured in one
run (the machines are shared and noisy: quote ratios, not times).

    bench/run_bench.py PROGRAM [ROUNDS] [--keyed KEYED_PROGRAM]

PROGRAM is a build whose addresses lead to the stand-in services (the
zelkora_e2e target of the release preset). Prints:
- a repeat run with everything current, against curl fetching the same
  addresses from the same server in one invocation (target: at most 1.3x);
- a first run's peak memory against the launcher archive's size (target:
  at most the archive plus 32 MiB);
- the bytes a repeat run takes from the community host.
With --keyed (the zelkora_e2e_keyed target), the same repeat run of the
keyed build, which the host serves a statement signed by the release test
key: one statement request in place of the exe and the mod (target: at most
1.3x curl, and at most 4 KiB from the community host).
"""
import hashlib
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Machine, Services  # noqa: E402
from statements import TestKey, statement  # noqa: E402

FILLER_MIB = 96
# The community host's own paths; the rest are GitHub's and Modrinth's.
COMMUNITY = ("/download/ZELKORA-Setup.exe", "/download/brambleholt-ui.jar", "/signed/")
MOD_BYTES = b"PK\x03\x04 brambleholt-ui signed jar\n"


def timed(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start


def community_bytes(services):
    """Body bytes the logged requests took from the community host, as curl
    fetches them again."""
    total = 0
    for r in services.requests():
        if r["path"].startswith(COMMUNITY):
            total += len(subprocess.run(["curl", "-s", services.base() + r["path"]], check=True,
                                        stdout=subprocess.PIPE).stdout)
    return total


def publish_statement(services, program, state):
    """A statement of the release test key for `program` and a signed mod."""
    with open(program, "rb") as f:
        exe = f.read()
    fields = {"product": "ZELKORA-Setup", "version": "2027.1.1", "issued": 1767225600,
              "expires": 4102444800,
              "exe": {"name": "ZELKORA-Setup.exe", "size": len(exe),
                      "sha256": hashlib.sha256(exe).hexdigest()},
              "mod": {"url": services.base() + "/signed/brambleholt-ui.jar", "size": len(MOD_BYTES),
                      "sha256": hashlib.sha256(MOD_BYTES).hexdigest()}}
    path = os.path.join(state, "statement.sig")
    with open(path, "wb") as f:
        f.write(statement(fields, sigs=[TestKey("release")]))
    services.control(routes={
        "/download/ZELKORA-Setup.exe.sig": {"status": 200, "body_file": path},
        "/signed/brambleholt-ui.jar": {"status": 200, "body": MOD_BYTES.decode()}})


def repeat_runs(program, rounds, keyed=False):
    """The repeat run's median against curl's for the same addresses, its
    requests, the community host's bytes; and the first run's peak memory
    and the launcher archive's size."""
    with Services(program=program, filler_mib=FILLER_MIB) as services:
        machine = Machine(standins=("tasklist.exe", "taskkill.exe"))
        try:
            if keyed:
                publish_statement(services, program, machine.root)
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
            host_bytes = community_bytes(services)
            ours, theirs = [], []
            for _ in range(rounds):
                ours.append(timed([installed], env=env, cwd=machine.root, stdin=subprocess.DEVNULL))
                theirs.append(timed(["curl", "-s", "-o", "/dev/null"] +
                                    sum((["-o", "/dev/null", u] for u in urls), [])[2:]))
        finally:
            machine.cleanup()
    return (statistics.median(ours), statistics.median(theirs), urls, host_bytes, peak_kib,
            archive_size)


def report_repeat(name, ours_m, theirs_m, urls, host_bytes):
    print("%s: %d requests (%s)" % (name, len(urls),
                                    ", ".join(u.split("/", 3)[3][:40] for u in urls)))
    print("  median %.1f ms, curl %.1f ms for the same addresses: ratio %.2f (target <= 1.3)"
          % (ours_m * 1e3, theirs_m * 1e3, ours_m / theirs_m))
    print("  bytes from the community host per start: %d" % host_bytes)


def main():
    args = sys.argv[1:]
    keyed = None
    if "--keyed" in args:
        at = args.index("--keyed")
        keyed = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    program = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 15
    ours_m, theirs_m, urls, host_bytes, peak_kib, archive_size = repeat_runs(program, rounds)
    report_repeat("repeat run", ours_m, theirs_m, urls, host_bytes)
    mib = 1 << 20
    print("first run: peak RSS %.1f MiB, launcher archive %.1f MiB: peak - archive = %.1f MiB "
          "(target <= 32)" % (peak_kib * 1024 / mib, archive_size / mib,
                              (peak_kib * 1024 - archive_size) / mib))
    if keyed:
        k_ours, k_theirs, k_urls, k_bytes, _, _ = repeat_runs(keyed, rounds, keyed=True)
        report_repeat("keyed repeat run", k_ours, k_theirs, k_urls, k_bytes)
        print("  target: at most 4096 bytes from the community host: %s"
              % ("met" if k_bytes <= 4096 else "NOT met"))
    # The ratio moves with the machine's load: quote it with the figures.
    print("load average: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
