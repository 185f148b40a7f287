# SPDX-License-Identifier: MIT
"""What the package's tests share: the library under test, the corpus, and
the loopback servers.

TAVI_TEST_LIBRARY names the shared library to load (the build tree's, or an
installed one); without it the package finds its own as a user's program
would. TAVI_TEST_CORPUS names the corpus directory (default: the installed
one); TAVI_TEST_PACKAGE_DIR, when set, is where tavi must be imported from. Servers run from this source tree's tools/ and tests/servers/.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import time
from typing import Dict, Iterator, List, Optional

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.dirname(HERE)
SOURCE_DIR = os.path.dirname(PYTHON_DIR)
SERVERS = os.path.join(SOURCE_DIR, "tests", "servers")
MOCK = os.path.join(SOURCE_DIR, "tools", "mock-catalogue")
sys.path.insert(0, os.path.join(PYTHON_DIR, "tools"))

import tavi  # noqa: E402
from tavi import _loader  # noqa: E402

tavi.load(os.environ.get("TAVI_TEST_LIBRARY") or None)
# The consumer test names the installed package it means to test.
_want = os.environ.get("TAVI_TEST_PACKAGE_DIR")
assert not _want or os.path.realpath(tavi.__file__).startswith(os.path.realpath(_want) + os.sep), \
    "tavi imported from %s, not %s" % (tavi.__file__, _want)


def server_env() -> Dict[str, str]:
    """The environment of a helper server: no sanitizer runtime preloaded
    into it, no proxy."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
           and not k.lower().endswith("_proxy")}
    return env


@pytest.fixture(scope="session")
def lib():
    """The loaded library itself, for reading its accessors directly."""
    return _loader.library()


@pytest.fixture(scope="session")
def corpus() -> str:
    """The corpus directory the offline tests read."""
    path = os.environ.get("TAVI_TEST_CORPUS")
    if not path:
        prefix = _loader.prefix()
        assert prefix, "set TAVI_TEST_CORPUS: no installed corpus is known"
        path = os.path.join(prefix, "share", "tavi", "corpus")
    assert os.path.isdir(path), path
    return path


@pytest.fixture
def offline(corpus):
    """A fresh offline catalogue on the corpus."""
    return tavi.Catalogue.offline(corpus)


class Server:
    """A helper process that announces its port on its first line."""

    def __init__(self, argv: List[str], pattern: str, cwd: Optional[str] = None) -> None:
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=server_env(), cwd=cwd, text=True)
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        if not line.startswith(pattern):
            self.stop()
            raise RuntimeError("%s did not start: %r %s" % (argv[1], line,
                                                            self.proc.stderr.read()))
        self.port = int(line.strip().rsplit(":", 1)[-1].split()[-1])

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            if f:
                f.close()


@pytest.fixture
def start_mock(corpus) -> Iterator:
    """Starts the mock catalogue: start_mock(corpus=..., tls=(cert, key))
    gives its base URL."""
    started: List[Server] = []

    def start(corpus_dir: Optional[str] = None, tls=None) -> str:
        argv = [sys.executable, MOCK, "--corpus", corpus_dir or corpus, "--port", "0",
                "--timeout", "120"]
        if tls:
            argv += ["--tls", tls[0], tls[1]]
        s = Server(argv, "listening on")
        started.append(s)
        return "%s://127.0.0.1:%d" % ("https" if tls else "http", s.port)

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def start_server() -> Iterator:
    """Starts a script of tests/servers (it prints "PORT n"): gives the port."""
    started: List[Server] = []

    def start(script: str, *args: str) -> int:
        s = Server([sys.executable, os.path.join(SERVERS, script)] + list(args), "PORT",
                   cwd=SERVERS)
        started.append(s)
        return s.port

    yield start
    for s in started:
        s.stop()


@pytest.fixture(scope="session")
def test_ca(tmp_path_factory) -> str:
    """A throw-away CA and a 127.0.0.1 certificate it signed (ca.pem,
    capath/, cert.pem, key.pem in the directory given back)."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed: no test CA")
    d = str(tmp_path_factory.mktemp("ca"))
    subprocess.run(["sh", os.path.join(SERVERS, "make_test_ca.sh"), d], check=True,
                   env=server_env())
    return d


def wait_for(predicate, timeout: float = 10.0) -> bool:
    """Polls predicate until it holds or timeout seconds pass."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def make_corpus(src: str, dst: str, name: str) -> str:
    """A copy of the corpus whose first popular collection and first popular
    person carry name, so two catalogues' answers tell apart."""
    shutil.copytree(src, dst)
    p = os.path.join(dst, "collections.en-US.json")
    with open(p, encoding="utf-8") as f:
        doc = json.load(f)
    first = doc[0] if isinstance(doc, list) else doc
    for k in list(first):
        if k.lower() == "name":
            first[k] = name
    with open(p, "w", encoding="utf-8") as f:
        json.dump(doc, f)
    return dst
