#!/usr/bin/env python3
"""Runs host programs for the Windows tests under Wine.

    host_bridge.py --spool DIR [--idle SECONDS]

The tests' loopback servers and fixture makers are Python and openssl on the
Linux host. A Windows process under Wine cannot start them faithfully (Wine
hands a Unix program its command line as one argument and loses its exit
status), so the Windows tests ask this service, through files in DIR:

    ID.req      {"argv": [...], "cwd": "/host/path" | null, "background": bool}
                written by the test (in place: a request that does not
                parse yet is read again).
    ID.done     {"status": N, "out": "...", "err": "..."} when a foreground
                program has ended; the test removes it.
    ID.started  {"pid": N} when a background program runs.
    ID.exited   {"status": N} when a background program has ended by itself.
    ID.stop     written by the test: the background program is stopped
                (SIGTERM, then SIGKILL) and ID.stopped appears.

Paths in argv are host paths: the tests convert their own with Wine's
wine_get_unix_file_name. Every background program still running is stopped
when the bridge ends (SIGTERM), and the bridge ends by itself after --idle
seconds without a request and without a background program.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()
CHILDREN = {}  # id -> Popen of a background program


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.replace(tmp, path)


def decode(data):
    return data.decode("utf-8", errors="replace")


def run_foreground(spool, ident, request):
    try:
        proc = subprocess.run(request["argv"], cwd=request.get("cwd"), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=request.get("timeout", 300))
        result = {"status": proc.returncode, "out": decode(proc.stdout), "err": decode(proc.stderr)}
    except (OSError, subprocess.TimeoutExpired) as e:
        result = {"status": -1, "out": "", "err": str(e)}
    write_json(os.path.join(spool, ident + ".done"), result)


def start_background(spool, ident, request):
    log = open(os.path.join(spool, ident + ".log"), "wb")
    try:
        proc = subprocess.Popen(request["argv"], cwd=request.get("cwd"), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    except OSError as e:
        write_json(os.path.join(spool, ident + ".exited"), {"status": -1, "error": str(e)})
        return
    finally:
        log.close()
    with LOCK:
        CHILDREN[ident] = proc
    write_json(os.path.join(spool, ident + ".started"), {"pid": proc.pid})

    def watch():
        status = proc.wait()
        with LOCK:
            stopping = CHILDREN.pop(ident, None) is None
        if not stopping:
            write_json(os.path.join(spool, ident + ".exited"), {"status": status})
    threading.Thread(target=watch, daemon=True).start()


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def stop_background(spool, ident):
    with LOCK:
        proc = CHILDREN.pop(ident, None)
    if proc is not None:
        stop(proc)
    write_json(os.path.join(spool, ident + ".stopped"), {})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    parser.add_argument("--idle", type=float, default=900)
    args = parser.parse_args()
    spool = args.spool
    os.makedirs(spool, exist_ok=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    write_json(os.path.join(spool, "bridge.ready"), {"pid": os.getpid()})

    last_activity = time.monotonic()
    while not done.is_set():
        busy = False
        for entry in os.scandir(spool):
            name = entry.name
            if name.endswith(".req"):
                ident = name[:-4]
                try:
                    with open(entry.path, encoding="utf-8") as f:
                        request = json.load(f)
                except ValueError:
                    continue  # still being written
                os.remove(entry.path)
                target = start_background if request.get("background") else run_foreground
                threading.Thread(target=target, args=(spool, ident, request), daemon=True).start()
                busy = True
            elif name.endswith(".stop"):
                os.remove(entry.path)
                threading.Thread(target=stop_background, args=(spool, name[:-5]),
                                 daemon=True).start()
                busy = True
        with LOCK:
            busy = busy or bool(CHILDREN)
        now = time.monotonic()
        if busy:
            last_activity = now
        elif now - last_activity > args.idle:
            break
        time.sleep(0.01)

    with LOCK:
        children = list(CHILDREN.values())
        CHILDREN.clear()
    for proc in children:
        stop(proc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
