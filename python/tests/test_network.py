# SPDX-License-Identifier: MIT
"""Catalogue.connect over real HTTP and HTTPS on loopback: the mock
catalogue, a private CA, a proxy, a time cap, cancel() and Retry-After."""

from __future__ import annotations

import json
import os
import threading
import time

import pytest

import tavi
from tavi import _process

from conftest import wait_for


def every_resource(cat):
    return (cat.homepage("demo"), cat.homepage(), cat.collections(), cat.person("nm0000138"),
            cat.popular(), cat.popular(2))


def test_http_answers_what_the_corpus_holds(start_mock, corpus):
    want = every_resource(tavi.Catalogue.offline(corpus))
    cat = tavi.Catalogue.connect(start_mock())
    assert every_resource(cat) == want
    assert cat.last_http_code == 200 and cat.retry_after is None
    with pytest.raises(tavi.NotFoundError) as info:
        cat.person("nm0000001")
    assert info.value.http_code == 404 == cat.last_http_code


def test_https_with_a_private_ca(start_mock, test_ca, corpus):
    url = start_mock(tls=(os.path.join(test_ca, "cert.pem"), os.path.join(test_ca, "key.pem")))
    want = tavi.Catalogue.offline(corpus).collections()
    assert tavi.Catalogue.connect(url, ca_file=os.path.join(test_ca, "ca.pem")).collections() == want
    assert tavi.Catalogue.connect(url, ca_dir=os.path.join(test_ca, "capath")).collections() == want
    with pytest.raises(tavi.TransportError) as info:
        tavi.Catalogue.connect(url).collections()
    assert info.value.message.startswith("transport: ")
    # An unreadable CA is refused when the object is made, naming it.
    missing = os.path.join(test_ca, "no-such-ca.pem")
    with pytest.raises(tavi.InvalidArgument, match="ca_file: cannot read '%s'" % missing):
        tavi.Catalogue.connect(url, ca_file=missing)
    with pytest.raises(tavi.InvalidArgument, match="ca_dir: cannot read"):
        tavi.Catalogue.connect(url, ca_dir=missing)


def test_a_proxy_is_used_and_bypassed(start_mock, start_server, tmp_path, monkeypatch):
    # libcurl consults no_proxy from the environment whenever no no-proxy
    # list is set, even for an explicit proxy; the consumer test sets one.
    for name in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
        monkeypatch.delenv(name, raising=False)
    url = start_mock()
    log = tmp_path / "proxy.log"
    proxy = "http://127.0.0.1:%d" % start_server("forward_proxy.py", "--record", str(log),
                                                 "--lifetime", "60")
    assert tavi.Catalogue.connect(url, proxy=proxy).collections()
    assert wait_for(log.exists)
    lines = log.read_text().splitlines()
    assert lines == ["GET %s/api/AAA/GetCollectionPopular?language=en-US HTTP/1.1" % url], lines
    assert tavi.Catalogue.connect(url, proxy=proxy, no_proxy="127.0.0.1").collections()
    time.sleep(0.2)
    assert log.read_text().splitlines() == lines
    # The environment is read only when asked.
    monkeypatch.setenv("http_proxy", proxy)
    assert tavi.Catalogue.connect(url).popular()
    time.sleep(0.2)
    assert len(log.read_text().splitlines()) == 1
    assert tavi.Catalogue.connect(url, proxy_from_env=True).popular()
    assert wait_for(lambda: len(log.read_text().splitlines()) == 2)


@pytest.fixture
def silent(start_server, tmp_path, corpus):
    """A server that answers popular people at once and never answers
    collections; gives its base URL."""
    with open(os.path.join(corpus, "people-popular.p1-pascal.json"), "rb") as f:
        body = f.read()
    head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" \
        % len(body)
    script = {"routes": {
        "/api/AAA/GetPeoplePopular": [[["send", (head + body).hex()]]],
        "/api/AAA/GetCollectionPopular": [[["sleep", 30]]],
        "/api/AAA/GetPeopleDetail": [[["send", (b"HTTP/1.1 503 Busy\r\nRetry-After: 7\r\n"
                                                b"Content-Length: 0\r\n\r\n").hex()]]],
    }}
    path = tmp_path / "script.json"
    path.write_text(json.dumps(script))
    rec = tmp_path / "rec"
    rec.mkdir()
    port = start_server("raw_http_server.py", "--script", str(path), "--record", str(rec),
                        "--lifetime", "90")
    return "http://127.0.0.1:%d" % port


def test_a_time_cap_ends_a_silent_request(silent):
    cat = tavi.Catalogue.connect(silent, timeout=1.0)
    t0 = time.monotonic()
    with pytest.raises(tavi.TransportError) as info:
        cat.collections()
    took = time.monotonic() - t0
    assert not isinstance(info.value, tavi.Cancelled)
    assert 0.9 <= took < 10, took


def run_in_thread(fn):
    """Starts fn on a thread; gives (thread, box) with box["error"] and
    box["at"], the monotonic time it raised."""
    box = {}

    def body():
        try:
            box["result"] = fn()
        except tavi.Error as e:
            box["error"] = e
        box["at"] = time.monotonic()

    t = threading.Thread(target=body)
    t.start()
    return t, box


def test_cancel_from_another_thread_within_100_ms(silent):
    cat = tavi.Catalogue.connect(silent)
    held = cat.popular()
    t, box = run_in_thread(cat.collections)
    assert wait_for(lambda: _process.running == cat._serial)
    time.sleep(0.3)  # well inside the transfer
    t0 = time.monotonic()
    cat.cancel()
    t.join(10)
    assert not t.is_alive()
    e = box["error"]
    assert type(e) is tavi.Cancelled and e.message == "transport: transport: cancelled"
    assert box["at"] - t0 < 0.1, box["at"] - t0
    # What was held is kept and answers without a request.
    assert cat.cache_age("popular") is not None
    assert cat.popular() == held


def test_cancel_never_ends_another_objects_call(silent):
    a = tavi.Catalogue.connect(silent, timeout=1.5)
    b = tavi.Catalogue.connect(silent)
    t, box = run_in_thread(a.collections)
    assert wait_for(lambda: _process.running == a._serial)
    t0 = time.monotonic()
    b.cancel()
    t.join(15)
    e = box["error"]
    assert type(e) is tavi.TransportError, e
    assert box["at"] - t0 > 0.8
    # A cancel with no call running is forgotten.
    a.cancel()
    assert a.popular()


def test_retry_after_is_that_of_the_objects_last_fetch(silent):
    cat = tavi.Catalogue.connect(silent)
    with pytest.raises(tavi.HTTPError) as info:
        cat.person("nm0000138")
    e = info.value
    assert (e.http_code, e.retry_after, e.message) == (503, 7, "HTTP 503")
    assert (cat.last_http_code, cat.retry_after) == (503, 7)
    cat.popular()
    assert (cat.last_http_code, cat.retry_after) == (200, None)


def test_homepage_if_changed_against_the_server(start_mock):
    cat = tavi.Catalogue.connect(start_mock())
    h = cat.homepage("demo")
    cat.clear()
    assert cat.homepage_if_changed(h.hash, "demo") is None
    assert cat.last_http_code == 200
    # The announced hash is back at 0: a forced fetch gets the homepage.
    assert cat.homepage("demo", update=True) == h
    cat.clear()
    assert cat.homepage_if_changed(h.hash - 1, "demo") == h
