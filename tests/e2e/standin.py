#!/usr/bin/env python3
"""Stand-in services on loopback: the GitHub release endpoint, the Modrinth
version list and file, and the community host, all on one port.

    standin.py --state DIR --port N [--launcher FILE] [--program FILE] [--filler MIB]

DIR receives requests.jsonl (every request with its headers, and whether it
came through the proxy) and may hold control.json, read anew on each request:

    {"routes": {"/path": {"status": 500, "location": "/x", "gzip": true,
                          "delay": 2, "truncate": 10, "length": 99, "endless": true,
                          "body": "text" | "body_file": "/abs/path"}},
     "program": "/abs/path of the program file to publish",
     "manifest": {...} | null,
     "fabric_sha1": "override of the published digest",
     "prism_digest": "override of the asset's digest field" | null,
     "mingw_launcher": "/abs/path of the launcher in the MinGW-w64 archive",
     "mingw_listed": false}

The release document lists the MinGW-w64 portable zip too; its archive is
served only while "mingw_launcher" names its launcher, and "mingw_listed":
false leaves it out of the document.

The launcher archive is built at start-up: a portable Prism Launcher
look-alike whose "prismlauncher.exe" is FILE (default: a shell stand-in
that appends how it was started to $STANDIN_LAUNCH_LOG). A request whose
line carries an absolute http address is served as a proxy would forward
it, and logged as proxied.
"""
import argparse
import gzip
import hashlib
import io
import json
import os
import sys
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GITHUB_LATEST = "/repos/PrismLauncher/PrismLauncher/releases/latest"
MODRINTH_VERSIONS = ("/v2/project/fabric-api/version"
                     "?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D")
PRISM_ASSET = "PrismLauncher-Windows-MSVC-Portable-9.4.zip"
FABRIC_JAR = "fabric-api-0.141.6+1.21.11.jar"
FABRIC_BYTES = b"PK\x03\x04 fabric-api 0.141.6+1.21.11 stand-in jar\n"
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"

SHELL_LAUNCHER = b"""#!/bin/sh
# Stand-in for the launcher: records how it was started.
log="${STANDIN_LAUNCH_LOG:-launch.log}"
{ printf 'cwd=%s\\n' "$PWD"; for a in "$@"; do printf 'arg=%s\\n' "$a"; done; printf 'end\\n'; } >> "$log"
"""


def build_archive(launcher_bytes, filler_mib=0):
    """A small portable-launcher look-alike, made on a Unix host; `filler_mib`
    adds that many MiB of incompressible library files."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        def add(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
        dirinfo = zipfile.ZipInfo("jars/", date_time=(2026, 1, 1, 0, 0, 0))
        dirinfo.create_system = 3
        dirinfo.external_attr = (0o040755 << 16) | 0x10
        z.writestr(dirinfo, b"")
        add("prismlauncher.exe", launcher_bytes, 0o755)
        add("jars/NewLaunch.jar", b"launch jar stand-in\n" * 64)
        add("qt.conf", b"[Paths]\nPrefix=.\n")
        add("platforms/qwindows.dll", bytes(range(256)) * 256)
        add("portable.txt", b"")
        for i in range(filler_mib):
            add("lib/filler-%03d.dll" % i, os.urandom(1 << 20))
    return buf.getvalue()


class State:
    def __init__(self, root, launcher_bytes, program_path, filler_mib):
        self.root = root
        self.archive = build_archive(launcher_bytes, filler_mib)
        self.program_path = program_path
        self.lock = threading.Lock()

    def mingw_archive(self, control):
        """The MinGW-w64 archive for the launcher that `control` names, or None."""
        path = control.get("mingw_launcher")
        if not path:
            return None
        with self.lock:
            if getattr(self, "mingw", (None,))[0] != path:
                with open(path, "rb") as f:
                    self.mingw = (path, build_archive(f.read()))
            return self.mingw[1]

    def control(self):
        try:
            with open(os.path.join(self.root, "control.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def log(self, entry):
        with self.lock:
            with open(os.path.join(self.root, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def default_body(self, path, control, base):
        """The services' own answers: (status, content type, body). Addresses in
        the documents name the host the request was sent to."""
        if path == GITHUB_LATEST:
            asset = {"name": PRISM_ASSET, "url": base + "/api-asset/1", "size": len(self.archive),
                     "browser_download_url": base + "/download/" + PRISM_ASSET,
                     "digest": "sha256:" + hashlib.sha256(self.archive).hexdigest()}
            if "prism_digest" in control:
                asset["digest"] = control["prism_digest"]
            mingw = {"name": "PrismLauncher-Windows-MinGW-w64-Portable-9.4.zip",
                     "browser_download_url": base + "/download/mingw.zip"}
            mingw_archive = self.mingw_archive(control)
            if mingw_archive is not None:
                mingw["digest"] = "sha256:" + hashlib.sha256(mingw_archive).hexdigest()
            doc = {"tag_name": "9.4", "name": "9.4", "assets": [
                {"name": "PrismLauncher-Windows-MSVC-Portable-arm64-9.4.zip",
                 "browser_download_url": base + "/download/arm64.zip"},
                asset,
                {"name": "PrismLauncher-Windows-MinGW-arm64-Portable-9.4.zip",
                 "browser_download_url": base + "/download/mingw-arm64.zip"}]}
            if control.get("mingw_listed", True):
                doc["assets"].append(mingw)
            return 200, "application/json", json.dumps(doc, indent=1).encode()
        if path == "/download/" + PRISM_ASSET:
            return 200, "application/zip", self.archive
        if path == "/download/mingw.zip" and self.mingw_archive(control) is not None:
            return 200, "application/zip", self.mingw_archive(control)
        if path == MODRINTH_VERSIONS:
            sha1 = control.get("fabric_sha1", hashlib.sha1(FABRIC_BYTES).hexdigest())
            doc = [{"version_number": "0.142.0+1.21.11", "files": [
                        {"url": base + "/fabric/new.jar", "filename": "fabric-api-0.142.0+1.21.11.jar",
                         "primary": True, "hashes": {"sha1": "0" * 40}}]},
                   {"version_number": "0.141.6+1.21.11", "game_versions": ["1.21.11"], "files": [
                        {"url": base + "/fabric/sources.jar", "filename": "fabric-api-sources.jar",
                         "primary": False, "hashes": {}},
                        {"url": base + "/fabric/" + FABRIC_JAR, "filename": FABRIC_JAR,
                         "primary": True, "size": len(FABRIC_BYTES),
                         "hashes": {"sha1": sha1, "sha512": "ab" * 64}}]}]
            return 200, "application/json", json.dumps(doc).encode()
        if path == "/fabric/" + FABRIC_JAR:
            return 200, "application/java-archive", FABRIC_BYTES
        if path == "/download/brambleholt-ui.jar":
            return 200, "application/java-archive", MOD_BYTES
        if path == "/download/manifest.json" and control.get("manifest") is not None:
            return 200, "application/json", json.dumps(control["manifest"]).encode()
        if path == "/download/ZELKORA-Setup.exe":
            program = control.get("program", self.program_path)
            if program:
                with open(program, "rb") as f:
                    return 200, "application/octet-stream", f.read()
        return 404, "text/plain", b"404 page not found\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        state = self.server.state
        path, proxied = self.path, False
        if path.startswith("http://"):
            proxied = True
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        state.log({"path": path, "proxied": proxied, "time": time.time(),
                   "headers": dict(self.headers.items())})
        control = state.control()
        route = control.get("routes", {}).get(path, {})
        status, ctype, body = state.default_body(path, control, "http://" + self.headers.get("Host", ""))
        if "body" in route:
            body = route["body"].encode("utf-8")
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        status = route.get("status", status)
        headers = {"Content-Type": ctype}
        if "location" in route:
            headers["Location"] = route["location"]
        if route.get("gzip"):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if route.get("endless"):
            # The body again and again, until the client hangs up.
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(body or b"x")
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                return
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        try:
            self.wfile.flush()
            if route.get("delay"):
                time.sleep(route["delay"])
            if "truncate" in route:
                self.wfile.write(body[: route["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--state", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--launcher")
    p.add_argument("--program")
    p.add_argument("--filler", type=int, default=0, help="MiB of extra launcher files")
    args = p.parse_args()
    launcher = SHELL_LAUNCHER
    if args.launcher:
        with open(args.launcher, "rb") as f:
            launcher = f.read()
    os.makedirs(args.state, exist_ok=True)
    # Another run on this machine may still hold the fixed port for a while.
    deadline = time.time() + 60
    while True:
        try:
            server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)
    server.daemon_threads = True
    server.state = State(args.state, launcher, args.program, args.filler)
    with open(os.path.join(args.state, "ready"), "w") as f:
        f.write(str(os.getpid()))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
