#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The shared library as a Python host reaches it through ctypes, with
nothing but its exports: tavi_curl_options laid out by hand (not read from
tavi.h), a private CA, a proxy, a one-second cap, a cancel from another
thread, Retry-After and the age of a held entry, over the loopback servers
of tests/servers.

    ctypes_host_test.py --lib PATH/libtarnix-...so --tests-dir tests --corpus DIR
"""

import argparse
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None


# The record as a host writes it, from the documented layout: 72 bytes.
class CurlOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("ca_file", ctypes.c_char_p),
        ("ca_dir", ctypes.c_char_p),
        ("proxy", ctypes.c_char_p),
        ("no_proxy", ctypes.c_char_p),
        ("timeout_cap_ms", ctypes.c_int64),
        ("connect_timeout_cap_ms", ctypes.c_int64),
        ("low_speed_limit", ctypes.c_int64),
        ("low_speed_time_ms", ctypes.c_int64),
    ]


PROXY_FROM_ENV = 1
OK, TRANSPORT, HTTP, INVALID_ARG, NOT_FOUND = 0, 1, 2, 6, 5


def load(path):
    lib = ctypes.CDLL(path)
    sig = {
        "tavi_version": (ctypes.c_char_p, []),
        "tavi_last_error": (ctypes.c_char_p, []),
        "tavi_set_host": (None, [ctypes.c_char_p]),
        "tavi_shutdown": (None, []),
        "tavi_cache_clear": (None, []),
        "tavi_get_collections": (ctypes.c_int, [ctypes.c_char_p]),
        "tavi_collection_count": (ctypes.c_int, []),
        "tavi_collection_name": (ctypes.c_char_p, [ctypes.c_int]),
        "tavi_last_http_code": (ctypes.c_long, []),
        "tavi_use_curl_with": (ctypes.c_int, [ctypes.POINTER(CurlOptions)]),
        "tavi_cancel": (None, []),
        "tavi_last_retry_after": (ctypes.c_long, []),
        "tavi_cache_age": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_longlong)]),
        "tavi_set_threads": (ctypes.c_int, [ctypes.c_int]),
    }
    for name, (res, argtypes) in sig.items():
        f = getattr(lib, name)
        f.restype = res
        f.argtypes = argtypes
    return lib


class Helper:
    """A script of tests/servers that prints "PORT <n>" once it listens."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("helper did not start: %r" % argv)
        self.port = int(line.split()[1])

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def raw_server(tmp, routes, tls=False):
    script = os.path.join(tmp, "script.json")
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"routes": routes}, f)
    rec = os.path.join(tmp, "rec")
    os.makedirs(rec, exist_ok=True)
    argv = [sys.executable, os.path.join(ARGS.tests_dir, "servers", "raw_http_server.py"),
            "--script", script, "--record", rec, "--lifetime", "120", "--max-requests", "1000"]
    if tls:
        argv += ["--cert", os.path.join(tmp, "cert.pem"), "--key", os.path.join(tmp, "key.pem")]
    return Helper(argv)


def answer(status, headers=b"", body=b""):
    head = b"HTTP/1.1 %d X\r\nContent-Length: %d\r\n" % (status, len(body)) + headers + b"\r\n"
    return [["send", (head + body).hex()]]


class CtypesHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load(ARGS.lib)
        cls.tmp = tempfile.mkdtemp(prefix="tavi-ctypes-")
        cls.tls = subprocess.call(
            ["sh", os.path.join(ARGS.tests_dir, "servers", "make_test_ca.sh"), cls.tmp],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0
        with open(os.path.join(ARGS.corpus, "collections.en-US.json"), "rb") as f:
            body = f.read()
        path = "/api/AAA/GetCollectionPopular"
        routes = {
            path: [answer(200, body=body)],
            "/silent" + path: [[["sleep", 30]]],
            "/busy" + path: [answer(429, b"Retry-After: 120\r\n")],
            "/busy" + path + "?language=fr-FR": [
                answer(503, b"Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                       b"Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n")],
        }
        cls.server = raw_server(cls.tmp, routes, tls=cls.tls)
        cls.scheme = "https" if cls.tls else "http"

    @classmethod
    def tearDownClass(cls):
        cls.lib.tavi_shutdown()
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.lib.tavi_shutdown()
        self.host("")

    def host(self, prefix):
        url = "%s://127.0.0.1:%d%s" % (self.scheme, self.server.port, prefix)
        self.lib.tavi_set_host(url.encode())

    def install(self, **fields):
        o = CurlOptions(struct_size=ctypes.sizeof(CurlOptions))
        if self.tls and "ca_file" not in fields:
            o.ca_file = os.path.join(self.tmp, "ca.pem").encode()
        for k, v in fields.items():
            setattr(o, k, v)
        return self.lib.tavi_use_curl_with(ctypes.byref(o))

    def error(self):
        return self.lib.tavi_last_error().decode()

    def fetch(self, lang=b"en-US"):
        self.lib.tavi_cache_clear()
        return self.lib.tavi_get_collections(lang)

    def test_version_and_record(self):
        self.assertEqual(self.lib.tavi_version(), b"1.1.0")
        self.assertEqual(ctypes.sizeof(CurlOptions), 72)
        self.assertEqual(self.lib.tavi_set_threads(2), OK)
        self.assertEqual(self.lib.tavi_set_threads(3), INVALID_ARG)
        self.assertEqual(self.lib.tavi_set_threads(1), OK)

    def test_input_rules(self):
        self.assertEqual(self.lib.tavi_use_curl_with(None), INVALID_ARG)
        self.assertEqual(self.error(), "curl options required")
        short = CurlOptions(struct_size=64)
        self.assertEqual(self.lib.tavi_use_curl_with(ctypes.byref(short)), INVALID_ARG)
        self.assertEqual(self.error(), "curl options: struct_size 64 below 72")
        self.assertEqual(self.install(flags=6), INVALID_ARG)
        self.assertEqual(self.error(), "curl options: unknown flags 0x6")
        missing = os.path.join(self.tmp, "none.pem")
        self.assertEqual(self.install(ca_file=missing.encode()), INVALID_ARG)
        self.assertEqual(self.error(), "ca_file: cannot read '%s'" % missing)
        self.assertEqual(self.install(ca_dir=missing.encode()), INVALID_ARG)
        self.assertEqual(self.error(), "ca_dir: cannot read '%s'" % missing)
        self.assertEqual(self.install(), OK)
        self.assertEqual(self.error(), "")

    def test_private_ca(self):
        if not self.tls:
            self.skipTest("openssl is not available")
        self.assertEqual(self.install(ca_file=None), OK)
        self.assertEqual(self.fetch(), TRANSPORT)
        self.assertIn("certificate", self.error())
        self.assertEqual(self.install(), OK)
        self.assertEqual(self.fetch(), OK, self.error())
        self.assertEqual(self.install(ca_file=None, ca_dir=os.path.join(self.tmp, "capath").encode()),
                         OK)
        self.assertEqual(self.fetch(), OK, self.error())
        self.assertGreater(self.lib.tavi_collection_count(), 0)

    def test_proxy(self):
        log = os.path.join(self.tmp, "proxy.log")
        proxy = Helper([sys.executable, os.path.join(ARGS.tests_dir, "servers", "forward_proxy.py"),
                        "--record", log, "--lifetime", "60"])
        try:
            url = ("http://127.0.0.1:%d" % proxy.port).encode()
            self.assertEqual(self.install(proxy=url), OK)
            self.assertEqual(self.fetch(), OK, self.error())
            with open(log, "rb") as f:
                first = f.read()
            self.assertTrue(first.startswith(b"CONNECT 127.0.0.1:%d" % self.server.port)
                            or first.startswith(b"GET http://127.0.0.1:%d" % self.server.port),
                            first)
            self.assertEqual(self.install(proxy=url, no_proxy=b"127.0.0.1"), OK)
            self.assertEqual(self.fetch(), OK, self.error())
            with open(log, "rb") as f:
                self.assertEqual(f.read(), first)
            os.environ["http_proxy"] = os.environ["https_proxy"] = url.decode()
            try:
                self.assertEqual(self.install(), OK)
                self.assertEqual(self.fetch(), OK, self.error())
                with open(log, "rb") as f:
                    self.assertEqual(f.read(), first)
                self.assertEqual(self.install(flags=PROXY_FROM_ENV), OK)
                self.assertEqual(self.fetch(), OK, self.error())
                with open(log, "rb") as f:
                    self.assertEqual(f.read(), first + first)
            finally:
                del os.environ["http_proxy"], os.environ["https_proxy"]
        finally:
            proxy.stop()

    def test_cap_and_cancel_keep_the_held_entry(self):
        self.assertEqual(self.install(timeout_cap_ms=1000), OK)
        self.assertEqual(self.fetch(), OK, self.error())
        held = (self.lib.tavi_collection_count(), self.lib.tavi_collection_name(0))
        self.host("/silent")
        t0 = time.monotonic()
        self.assertEqual(self.lib.tavi_get_collections(b"de-DE"), TRANSPORT)
        took = time.monotonic() - t0
        self.assertIn("imed out", self.error())
        self.assertTrue(0.9 <= took < 10, took)

        self.assertEqual(self.install(timeout_cap_ms=20000), OK)
        self.host("")
        self.assertEqual(self.fetch(), OK, self.error())
        self.host("/silent")
        latencies = []
        for _ in range(5):
            at = []

            def watchdog():
                time.sleep(0.3)
                at.append(time.monotonic())
                self.lib.tavi_cancel()

            w = threading.Thread(target=watchdog)
            w.start()
            rc = self.lib.tavi_get_collections(b"de-DE")
            end = time.monotonic()
            w.join()
            self.assertEqual(rc, TRANSPORT)
            self.assertEqual(self.error(), "transport: transport: cancelled")
            self.assertEqual((self.lib.tavi_collection_count(), self.lib.tavi_collection_name(0)),
                             held)
            latencies.append((end - at[0]) * 1000)
        latencies.sort()
        print("ctypes cancel latency: median %.1f ms, worst %.1f ms"
              % (latencies[2], latencies[-1]))
        self.assertLess(latencies[2], 50)

    def test_retry_after_and_cache_age(self):
        self.assertEqual(self.install(), OK)
        age = ctypes.c_longlong(-7)
        self.assertEqual(self.lib.tavi_cache_age(b"collections", ctypes.byref(age)), NOT_FOUND)
        self.assertEqual(self.lib.tavi_cache_age(b"nonsense", ctypes.byref(age)), INVALID_ARG)
        self.assertEqual(self.lib.tavi_cache_age(b"collections", None), INVALID_ARG)
        self.assertEqual(self.fetch(), OK, self.error())
        self.assertEqual(self.lib.tavi_last_retry_after(), -1)
        time.sleep(1.1)
        self.assertEqual(self.lib.tavi_cache_age(b"collections", ctypes.byref(age)), OK)
        self.assertGreaterEqual(age.value, 1)
        self.host("/busy")
        self.assertEqual(self.lib.tavi_get_collections(b"de-DE"), HTTP)
        self.assertEqual(self.lib.tavi_last_http_code(), 429)
        self.assertEqual(self.lib.tavi_last_retry_after(), 120)
        self.assertEqual(self.lib.tavi_get_collections(b"fr-FR"), HTTP)
        self.assertEqual(self.lib.tavi_last_retry_after(), 30)
        # The held entry is still there, as old as it was.
        self.assertEqual(self.lib.tavi_cache_age(b"collections", ctypes.byref(age)), OK)
        self.assertGreaterEqual(age.value, 1)
        self.lib.tavi_shutdown()
        self.assertEqual(self.lib.tavi_last_retry_after(), -1)
        self.assertEqual(self.lib.tavi_cache_age(b"collections", ctypes.byref(age)), NOT_FOUND)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--tests-dir", required=True)
    ap.add_argument("--corpus", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
