#!/usr/bin/env python3
"""Runs the program twice in demo/ against the stand-in services and shows
what happened. The services stop at the end, whatever happened."""
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import Services  # noqa: E402


def show(title, text=""):
    print("\n\033[1m=== " + title + "\033[0m")
    if text:
        print(text.rstrip("\n"))


def main():
    program = os.path.abspath(sys.argv[1])
    demo = os.path.join(ROOT, "demo")
    shutil.rmtree(demo, ignore_errors=True)
    local, home, downloads = (os.path.join(demo, d) for d in ("AppData/Local", "home", "Downloads"))
    for d in (local, os.path.join(home, "Desktop"), downloads):
        os.makedirs(d)
    launch_log = os.path.join(demo, "launcher-starts.log")
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "LOCALAPPDATA": local,
           "USERPROFILE": home, "STANDIN_LAUNCH_LOG": launch_log}
    saved = os.path.join(downloads, "ZELKORA-Setup")
    shutil.copy2(program, saved)
    base = os.path.join(local, "BrambleHolt")

    services = Services(program=program)
    try:
        show("stand-in services on " + services.base())
        for title, exe in (("first run: the download, started from " + downloads, saved),
                           ("second run: the installed copy, as the shortcut starts it",
                            os.path.join(base, "BrambleHolt.exe"))):
            services.clear_log()
            run = subprocess.run([exe], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 env=env, cwd=os.path.dirname(exe), timeout=300)
            show(title, run.stdout.decode("utf-8", "replace") + "(exit status %d)" % run.returncode)
            show("requests the services answered",
                 "\n".join("GET " + r["path"] + "   [User-Agent: " +
                           r["headers"].get("User-Agent", "-") + "]" for r in services.requests()))
    finally:
        services.stop()

    files = []
    for dirpath, dirnames, filenames in os.walk(demo):
        dirnames.sort()
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            files.append("%9d  %s" % (os.path.getsize(path), os.path.relpath(path, demo)))
    show("files in demo/", "\n".join(files))
    for name in ("instances/BrambleHolt/instance.cfg", "prismlauncher.cfg"):
        with open(os.path.join(base, name), encoding="utf-8") as f:
            show(name, f.read())
    desktop = os.path.join(home, "Desktop")
    for name in sorted(os.listdir(desktop)):
        with open(os.path.join(desktop, name), "rb") as f:
            show("desktop: " + name + " (no PowerShell here, so the batch-file fallback)",
                 repr(f.read().decode("utf-8")))
    if os.path.exists(launch_log):
        with open(launch_log, encoding="utf-8") as f:
            show("how the launcher (a stand-in) was started", f.read())
    print("\nEverything is in " + demo + "; the picture the launcher shows as its background "
          "is demo/AppData/Local/BrambleHolt/catpacks/brambleholt/bramble.png")


if __name__ == "__main__":
    main()
