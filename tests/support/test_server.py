#!/usr/bin/env python3
"""A scripted HTTP server on loopback for the tests.

    test_server.py --dir DIR [--port N] [--tls-cert PEM --tls-key PEM]

Answers every GET from DIR/routes.json, read anew on each request so that a
test can change the answers while the server runs:

    {"/path?query": {"status": 200, "headers": {"K": "V"},
                     "body": "text" | "body_b64": "..." | "body_file": "name in DIR",
                     "location": "/next", "gzip": true, "delay": 1.5,
                     "truncate": 10, "length": 999, "header_delay": 0.5}}

"endless": true repeats the body until the client hangs up, with no
length. "delay" sleeps after the headers and before the body; "header_delay" sleeps
before the status line; "truncate" sends only that many body bytes and
closes; "length" announces another Content-Length. A "body_file" goes out
from the file as it is read (unless gzipped here). A path without a route
answers 404. Every request is appended to DIR/requests.jsonl as
{"path": ..., "headers": {...}, "peer": "address:port"}. The chosen port is
written to DIR/port once the server listens. With --tls-cert and --tls-key
the server speaks HTTPS (HTTP/1.1, no ALPN).
"""
import argparse
import base64
import gzip
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with LOCK:
            with open(os.path.join(root, "requests.jsonl"), "a", encoding="utf-8") as log:
                peer = "%s:%d" % self.client_address[:2]
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                      "peer": peer}) + "\n")
        try:
            with open(os.path.join(root, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.answer(404, {}, b"not found")
            return
        if "body_b64" in route:
            body = base64.b64decode(route["body_b64"])
        elif "body_file" in route:
            body = BodyFile(os.path.join(root, route["body_file"]))
        else:
            body = route.get("body", "").encode("utf-8")
        headers = dict(route.get("headers", {}))
        if "location" in route:
            headers["Location"] = route["location"]
        if route.get("gzip"):
            body = gzip.compress(body.read() if isinstance(body, BodyFile) else body)
            headers["Content-Encoding"] = "gzip"
        self.answer(route.get("status", 200), headers, body, route)

    def answer(self, status, headers, body, route=None):
        route = route or {}
        if route.get("header_delay"):
            time.sleep(route["header_delay"])
        if route.get("endless"):
            self.endless(status, headers, body)
            return
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        self.wfile.flush()
        if route.get("delay"):
            time.sleep(route["delay"])
        if "truncate" in route:
            self.send_body(body, route["truncate"])
            self.close_connection = True
            return
        try:
            self.send_body(body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def endless(self, status, headers, body):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            while True:
                self.wfile.write((body.read() if isinstance(body, BodyFile) else body) or b"x")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_body(self, body, count=None):
        if isinstance(body, BodyFile):
            # Straight from the file as it is read: the first byte is not
            # held back until the whole file has been read.
            with open(body.path, "rb") as f:
                self.connection.sendfile(f, 0, count)
        else:
            self.wfile.write(body if count is None else body[:count])
            self.wfile.flush()


class BodyFile:
    """A body sent from its file; its length is known without reading it."""

    def __init__(self, path):
        self.path = path

    def __len__(self):
        return os.path.getsize(self.path)

    def read(self):
        with open(self.path, "rb") as f:
            return f.read()


def quiet_tls_errors(handle_error):
    """Clients that refuse our certificate are expected; other errors still show."""
    def handle(request, client_address):
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        handle_error(request, client_address)
    return handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in the request's thread, so that a client that
        # refuses the certificate does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        server.handle_error = quiet_tls_errors(server.handle_error)
    server.root = args.dir
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
