#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Small recording forward proxy for the transport tests.

    forward_proxy.py --record FILE [--lifetime SECONDS] [--require-auth VALUE]

Plain HTTP requests in absolute form ("GET http://host:port/path HTTP/1.1")
are forwarded to their origin with the request line rewritten to origin
form; CONNECT opens a tunnel. Each request line that arrives is appended to
FILE (one a line, flushed at once) before it is acted on, so a test can
tell what passed through. With --require-auth, a request whose
Proxy-Authorization is not exactly VALUE is answered 407 and goes no
further. Prints "PORT <n>" once it listens on 127.0.0.1 and exits by itself
after --lifetime seconds.
"""

import argparse
import socket
import threading
import urllib.parse

from loopback import accept_until, close_quietly, header, listen, no_delay, read_head

lock = threading.Lock()


def record(path, line):
    with lock:
        with open(path, "ab") as f:
            f.write(line + b"\n")


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, args):
    upstream = None
    try:
        no_delay(conn)
        head, rest = read_head(conn)
        if head is None:
            return
        lines = head.split(b"\r\n")
        record(args.record, lines[0])
        if args.require_auth is not None and header(head, b"proxy-authorization") != args.require_auth:
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                         b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        method, target, version = lines[0].split(b" ", 2)
        if method == b"CONNECT":
            host, _, port = target.decode("latin-1").rpartition(":")
            upstream = socket.create_connection((host, int(port)), timeout=10)
            upstream.settimeout(None)
            no_delay(upstream)
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
        else:
            url = urllib.parse.urlsplit(target.decode("latin-1"))
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
            upstream.settimeout(None)
            no_delay(upstream)
            path = url.path or "/"
            if url.query:
                path += "?" + url.query
            kept = [l for l in lines[1:] if not l.lower().startswith(b"proxy-")]
            upstream.sendall(b" ".join([method, path.encode("latin-1"), version]) + b"\r\n"
                             + b"\r\n".join(kept) + rest)
        t = threading.Thread(target=pipe, args=(upstream, conn), daemon=True)
        t.start()
        pipe(conn, upstream)
        t.join(timeout=30)
    except (OSError, ValueError):
        pass
    finally:
        close_quietly(conn, upstream)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--record", required=True)
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--require-auth", type=lambda v: v.encode("latin-1"))
    args = ap.parse_args()
    open(args.record, "wb").close()

    def handle(conn):
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()

    accept_until(listen(), args.lifetime, handle)


if __name__ == "__main__":
    main()
