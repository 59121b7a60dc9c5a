#!/usr/bin/env python3
"""Small network peers for the HTTP client's tests, on loopback.

    net_helper.py connect-proxy --dir DIR --upstream HOST:PORT
    net_helper.py stall --dir DIR

connect-proxy: an HTTP proxy that answers CONNECT by tunnelling to the fixed
upstream, whatever target the request names (the tests name hosts that do
not resolve), and refuses every other method with 405. Each request head is
appended to DIR/proxy.jsonl as {"method", "target", "headers"}.

stall: accepts connections, reads what arrives, and never answers, until it
is stopped.

Both write the chosen port to DIR/port once they listen.
"""
import argparse
import json
import os
import socket
import sys
import threading

LOCK = threading.Lock()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def pipe(src, dst):
    try:
        while True:
            chunk = src.recv(65536)
            if not chunk:
                break
            dst.sendall(chunk)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve_proxy(conn, root, upstream):
    with conn:
        lines, rest = read_head(conn)
        if not lines:
            return
        method, target = (lines[0].split(" ") + ["", ""])[:2]
        headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
        with LOCK:
            with open(os.path.join(root, "proxy.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": method, "target": target, "headers": headers}) + "\n")
        if method != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = upstream.rsplit(":", 1)
        with socket.create_connection((host, int(port))) as up:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                up.sendall(rest)
            t = threading.Thread(target=pipe, args=(up, conn), daemon=True)
            t.start()
            pipe(conn, up)
            t.join()


def serve_stall(conn):
    with conn:
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["connect-proxy", "stall"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--upstream")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port_file = os.path.join(args.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        if args.mode == "stall":
            work = (serve_stall, (conn,))
        else:
            work = (serve_proxy, (conn, args.dir, args.upstream))
        threading.Thread(target=work[0], args=work[1], daemon=True).start()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        pass
