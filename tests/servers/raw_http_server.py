#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Scriptable raw HTTP(S) server for the transport tests.

It answers with exactly the bytes a test chose and records every request it
read, byte for byte, so a test can state what went over the wire.

    raw_http_server.py --script FILE --record DIR [--cert C --key K]
                       [--max-requests N] [--lifetime SECONDS]
                       [--require-auth VALUE]

The script is JSON: {"routes": {"/path": [response, response, ...]}}.
Requests to a path take its responses in turn, the last one repeating. A
response is a list of steps: ["send", "<hex bytes>"], ["sendfile", "<path>"]
(the file's bytes), ["sleep", seconds] or ["close"]. Paths under /echo/
answer 200 with the path as body; any other path answers 404. A route whose
key is the whole target (query included) is taken first; otherwise the
target is matched without its query. With --require-auth, a request whose
Authorization is not exactly VALUE is answered 401 (Basic) instead.

The server prints "PORT <n>" on stdout once it listens on 127.0.0.1, writes
each request to DIR/req-NNNNN.bin before answering it, and exits by itself
after --max-requests requests or --lifetime seconds.
"""

import argparse
import json
import os
import ssl
import threading
import time

from loopback import accept_until, close_quietly, header, listen, no_delay, read_head

lock = threading.Lock()
state = {"count": 0, "next": {}}


def read_request(conn, buf):
    """Reads one request (head plus Content-Length or chunked body); returns
    (raw, target, rest) or None when the peer closed first."""
    head, rest = read_head(conn, buf)
    if head is None:
        return None
    head_end = len(head)
    buf = head + rest
    lines = head.split(b"\r\n")
    parts = lines[0].split(b" ")
    target = parts[1].decode("latin-1") if len(parts) > 1 else ""
    length = 0
    chunked = False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip() or b"0")
        elif name == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    body_start = head_end
    if chunked:
        # Enough for recording: read up to the terminating zero chunk.
        while b"\r\n0\r\n\r\n" not in buf[body_start - 2:]:
            data = conn.recv(65536)
            if not data:
                return None
            buf += data
        end = buf.index(b"\r\n0\r\n\r\n", body_start - 2) + 7
    else:
        while len(buf) < body_start + length:
            data = conn.recv(65536)
            if not data:
                return None
            buf += data
        end = body_start + length
    return buf[:end], target, buf[end:]


def record(directory, raw):
    with lock:
        state["count"] += 1
        n = state["count"]
    tmp = os.path.join(directory, ".req-%05d.tmp" % n)
    with open(tmp, "wb") as f:
        f.write(raw)
    os.rename(tmp, os.path.join(directory, "req-%05d.bin" % n))
    return n


def pick(routes, target):
    path = target if target in routes else target.split("?", 1)[0]
    if path in routes:
        with lock:
            i = state["next"].get(path, 0)
            state["next"][path] = i + 1
        responses = routes[path]
        return responses[min(i, len(responses) - 1)]
    if path.startswith("/echo/"):
        body = path.encode("latin-1")
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
        return [["send", (head + body).hex()]]
    body = b"not found"
    head = b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body)
    return [["send", (head + body).hex()]]


UNAUTHORIZED = (b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"tavi\"\r\n"
                b"Content-Length: 0\r\n\r\n")


def serve(conn, args, routes, done, tls):
    buf = b""
    try:
        # An answer written after the session tickets must not wait for the
        # client's delayed ACK.
        no_delay(conn)
        if tls is not None:
            # In this connection's thread: a client that never finishes its
            # handshake holds up no other connection.
            conn.settimeout(5.0)
            conn = tls.wrap_socket(conn, server_side=True)
            conn.settimeout(None)
        while True:
            got = read_request(conn, buf)
            if got is None:
                return
            raw, target, buf = got
            n = record(args.record, raw)
            closed = False
            steps = pick(routes, target)
            if args.require_auth is not None and header(raw, b"authorization") != args.require_auth:
                steps = [["send", UNAUTHORIZED.hex()]]
            for step in steps:
                if step[0] == "send":
                    conn.sendall(bytes.fromhex(step[1]))
                elif step[0] == "sendfile":
                    with open(step[1], "rb") as f:
                        conn.sendall(f.read())
                elif step[0] == "sleep":
                    time.sleep(float(step[1]))
                elif step[0] == "close":
                    closed = True
                    break
            if n >= args.max_requests:
                done.set()
            if closed:
                return
    except (OSError, ssl.SSLError, ValueError):
        return
    finally:
        close_quietly(conn)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--max-requests", type=int, default=200)
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--require-auth", type=lambda v: v.encode("latin-1"))
    args = ap.parse_args()

    with open(args.script, "r", encoding="utf-8") as f:
        routes = json.load(f).get("routes", {})

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)

    srv = listen()
    done = threading.Event()

    def handle(conn):
        t = threading.Thread(target=serve, args=(conn, args, routes, done, tls), daemon=True)
        t.start()

    accept_until(srv, args.lifetime, handle, done)
    # Let answers in flight finish, but never outstay the lifetime by much.
    time.sleep(0.2)


if __name__ == "__main__":
    main()
