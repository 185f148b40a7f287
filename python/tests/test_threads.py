# SPDX-License-Identifier: MIT
"""Threads: eight sharing one catalogue object, and two objects on two hosts
interleaved, never see wrong data and never crash."""

from __future__ import annotations

import threading

import pytest

import tavi

from conftest import make_corpus

PEOPLE = ("nm0000138", "nm0000206", "nm0614165", "nm0634240")


def expected(cat):
    return {
        "home": cat.homepage("demo"),
        "anon": cat.homepage(),
        "coll": cat.collections(),
        "pop1": cat.popular(),
        "pop2": cat.popular(2),
        "people": {p: cat.person(p) for p in PEOPLE},
    }


def hammer(cat, want, rounds, errors, k):
    try:
        for n in range(rounds):
            step = (n + k) % 6
            if step == 0:
                assert cat.homepage("demo", update=(n % 4 == 0)) == want["home"]
            elif step == 1:
                assert cat.homepage() == want["anon"]
            elif step == 2:
                assert cat.collections() == want["coll"]
            elif step == 3:
                assert cat.popular(1 + n % 2) == want["pop%d" % (1 + n % 2)]
            else:
                p = PEOPLE[(n * 7 + k) % len(PEOPLE)]
                assert cat.person(p) == want["people"][p]
    except BaseException as e:  # reported by the main thread
        errors.append(e)


def run_threads(jobs):
    errors = []
    threads = [threading.Thread(target=hammer, args=job + (errors, k)) for k, job in
               enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads)
    assert not errors, errors[0]


@pytest.mark.parametrize("where", ["offline", "http"])
def test_eight_threads_share_one_object(where, corpus, start_mock):
    want = expected(tavi.Catalogue.offline(corpus))
    cat = tavi.Catalogue.offline(corpus) if where == "offline" else \
        tavi.Catalogue.connect(start_mock())
    run_threads([(cat, want, 60 if where == "offline" else 25)] * 8)


def test_two_objects_on_two_hosts_interleaved(corpus, start_mock, tmp_path):
    other = make_corpus(corpus, str(tmp_path / "other"), "Other Corpus")
    a = tavi.Catalogue.connect(start_mock(corpus))
    b = tavi.Catalogue.connect(start_mock(other))
    want_a = expected(tavi.Catalogue.offline(corpus))
    want_b = expected(tavi.Catalogue.offline(other))
    assert want_a["coll"] != want_b["coll"]
    run_threads([(a, want_a, 20), (b, want_b, 20)] * 3)
