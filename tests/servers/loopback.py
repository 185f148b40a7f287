# SPDX-License-Identifier: MIT
"""What the test servers of this folder share: a listener on an ephemeral
127.0.0.1 port announced as "PORT <n>" on stdout (the line the C++ test
support waits for), a bounded accept loop, reading a request head, looking
up one of its headers, TCP_NODELAY and closing sockets."""

import socket
import sys
import time


def listen():
    """Listens on 127.0.0.1 and prints "PORT <n>"; accept waits 0.2 s at a
    time so the loop can look at its deadline."""
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    srv.settimeout(0.2)
    sys.stdout.write("PORT %d\n" % srv.getsockname()[1])
    sys.stdout.flush()
    return srv


def accept_until(srv, lifetime, handle, done=None):
    """Hands each connection (blocking again) to handle until lifetime
    seconds have passed or done is set, then closes the listener."""
    deadline = time.monotonic() + lifetime
    while (done is None or not done.is_set()) and time.monotonic() < deadline:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        conn.settimeout(None)
        handle(conn)
    srv.close()


def read_head(conn, buf=b""):
    """Reads up to the blank line ending a request head; returns (head,
    what came after it) or (None, b"") when the peer closed first."""
    while b"\r\n\r\n" not in buf:
        data = conn.recv(65536)
        if not data:
            return None, b""
        buf += data
    end = buf.index(b"\r\n\r\n") + 4
    return buf[:end], buf[end:]


def header(head, name):
    """The value of the first header line of a request head called name
    (lower case), or None."""
    for line in head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
        key, sep, value = line.partition(b":")
        if sep and key.strip().lower() == name:
            return value.strip()
    return None


def no_delay(*socks):
    """Written pieces go on at once, not after the peer's delayed ACK."""
    for s in socks:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def close_quietly(*socks):
    """Closes each socket given (None is skipped); a peer gone first is no
    error here."""
    for s in socks:
        if s is not None:
            try:
                s.close()
            except OSError:
                pass
