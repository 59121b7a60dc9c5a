#!/usr/bin/env python3
"""The Windows exe under Wine against the native build, on the same stand-in
services (the machines are shared and noisy: quote ratios, not times).

    bench/wine_bench.py WINDOWS_BUILD NATIVE_BUILD [ROUNDS]

WINDOWS_BUILD is a build folder of the windows-tests preset with its Wine
session running (tests/wine/session.sh start WINDOWS_BUILD/wine); NATIVE_BUILD
a build folder with the tests (the release preset). Both provide the program
built for the stand-in services (tests/e2e/ZELKORA-Setup[.exe]). Prints the
median of a repeat run (everything current: the update check, the Fabric API
and mod checks, the shortcut, the launcher start) for each, their ratio, and
Wine's own cost of starting a trivial Windows program the same way.
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import standin  # noqa: E402


def timed(argv, env, cwd):
    start = time.perf_counter()
    proc = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError("%s ended with %d" % (argv, proc.returncode))
    return elapsed


def main():
    windows_build, native_build = (os.path.abspath(p) for p in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    os.environ["ZELKORA_E2E_WINE"] = os.path.join(windows_build, "wine", "run")
    os.environ["ZELKORA_E2E_STANDINS"] = os.path.join(windows_build, "tests", "standins")
    wine = harness.WineRunner()
    native = harness.NativeRunner()
    programs = {
        "native": os.path.join(native_build, "tests", "e2e", "ZELKORA-Setup"),
        "wine": os.path.join(windows_build, "tests", "e2e", "ZELKORA-Setup.exe"),
    }
    machines = {"native": harness.Machine(runner=native), "wine": harness.Machine(runner=wine)}
    # The services serve the Windows launcher stand-in; the native machine gets
    # the shell one in its place after its first run.
    with harness.Services(launcher=wine.launcher) as services:
        try:
            commands = {}
            for name, machine in machines.items():
                services.control(program=programs[name])
                saved = machine.download(programs[name])
                machine.run(saved)  # the first run; the native launcher start fails
                if name == "native":
                    with open(machine.path("prismlauncher.exe"), "wb") as f:
                        f.write(standin.SHELL_LAUNCHER)
                installed = machine.path("BrambleHolt.exe")
                commands[name] = machine.runner.command(installed, [], dict(machine.env),
                                                        machine.PATH_VARS)
            # Wine's own share: with_env starting a program that does nothing.
            trivial = wine.command(os.path.join(windows_build, "tests", "helpers",
                                                "print_args.exe"), [], {}, ())
            times = {"native": [], "wine": [], "trivial": []}
            services.clear_log()
            for _ in range(rounds):
                for name in ("native", "wine"):
                    services.control(program=programs[name])
                    argv, env = commands[name]
                    times[name].append(timed(argv, env, machines[name].root))
                argv, env = trivial
                times["trivial"].append(timed(argv, env, machines["wine"].root))
            requests = len(services.requests()) // (2 * rounds)
        finally:
            for machine in machines.values():
                machine.cleanup()
    med = {k: statistics.median(v) for k, v in times.items()}
    print("repeat run, %d rounds, %d requests each:" % (rounds, requests))
    print("  native %.0f ms, Windows exe under Wine %.0f ms: ratio %.2f"
          % (med["native"] * 1e3, med["wine"] * 1e3, med["wine"] / med["native"]))
    print("  a trivial Windows program started the same way under Wine: %.0f ms"
          % (med["trivial"] * 1e3))


if __name__ == "__main__":
    main()
