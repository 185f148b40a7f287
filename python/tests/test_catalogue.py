# SPDX-License-Identifier: MIT
"""The catalogue object offline: arguments, the switch between objects, the
cache controls and homepage_if_changed."""

from __future__ import annotations

import pytest

import tavi

from conftest import make_corpus


def test_bad_arguments_are_refused_before_the_library(offline, corpus):
    long_host = "http://" + "h" * 300
    cases = [
        ("NUL in user", lambda: offline.homepage("a\0b"), tavi.InvalidArgument, "user contains a NUL"),
        ("NUL in id", lambda: offline.person("nm\0"), tavi.InvalidArgument, "id contains a NUL"),
        ("lone surrogate", lambda: offline.collections("\udc80"), tavi.InvalidArgument,
         "language is not valid Unicode"),
        ("profile too big", lambda: offline.homepage(profile=2**31), tavi.InvalidArgument,
         "profile must be"),
        ("page too small", lambda: offline.popular(page=-2**31 - 1), tavi.InvalidArgument,
         "page must be"),
        ("profile not int", lambda: offline.homepage(profile="0"), TypeError, "profile must be an int"),
        ("hash too big", lambda: offline.homepage_if_changed(2**63), tavi.InvalidArgument,
         "known_hash must be"),
        ("fault 8", lambda: tavi.Catalogue.offline(corpus, fault=8), tavi.InvalidArgument,
         "fault must be 0 to 7"),
        ("fault -1", lambda: tavi.Catalogue.offline(corpus, fault=-1), tavi.InvalidArgument,
         "fault must be 0 to 7"),
        ("host too long", lambda: tavi.Catalogue.connect(long_host), tavi.InvalidArgument,
         "host is longer than 255 bytes"),
        ("no host", lambda: tavi.Catalogue.connect(""), tavi.InvalidArgument, "host required"),
        ("timeout 0", lambda: tavi.Catalogue.connect("http://x", timeout=0), tavi.InvalidArgument,
         "timeout must be a positive"),
        ("timeout nan", lambda: tavi.Catalogue.connect("http://x", connect_timeout=float("nan")),
         tavi.InvalidArgument, "connect_timeout must be a positive"),
        ("direct construction", lambda: tavi.Catalogue("x"), TypeError, "Catalogue.offline()"),
    ]
    before = offline.popular()
    for label, call, exc, text in cases:
        with pytest.raises(exc) as info:
            call()
        assert text in str(info.value), label
    # Nothing held was lost (the library's refusals do the same).
    assert offline.cache_age("popular") is not None
    assert offline.popular() == before
    with pytest.raises(tavi.InvalidArgument, match="pageIndex must be >= 1"):
        offline.popular(0)
    with pytest.raises(tavi.InvalidArgument, match="profileId must be >= 0"):
        offline.homepage("demo", profile=-1)
    assert offline.popular() == before


def test_a_missing_corpus_is_named(tmp_path):
    missing = str(tmp_path / "no-such-corpus")
    with pytest.raises(tavi.InvalidArgument, match="no corpus directory at " + missing):
        tavi.Catalogue.offline(missing)
    with pytest.raises(tavi.InvalidArgument, match="longer than 511 bytes"):
        tavi.Catalogue.offline("/" + "d" * 600)


def test_two_objects_never_see_each_others_data(corpus, tmp_path):
    other = make_corpus(corpus, str(tmp_path / "other"), "Other Corpus")
    a = tavi.Catalogue.offline(corpus)
    b = tavi.Catalogue.offline(other)
    for _ in range(3):
        assert a.collections()[0].name == "Christopher Nolan"
        assert b.collections()[0].name == "Other Corpus"
    # Each switch released the other's entries: B's call left A nothing.
    a.collections()
    assert a.cache_age("collections") is not None
    b.popular()
    assert a.cache_age("collections") is None


def test_a_switch_applies_the_fault_mode(corpus):
    good = tavi.Catalogue.offline(corpus)
    bad = tavi.Catalogue.offline(corpus, fault=tavi.Fault.HTTP_500)
    assert good.popular()
    with pytest.raises(tavi.HTTPError):
        bad.popular()
    assert good.popular()
    with pytest.raises(tavi.HTTPError):
        bad.popular()


def test_cache_age_and_clear(offline):
    assert offline.cache_age("person") is None
    offline.person("nm0000138")
    age = offline.cache_age("person")
    assert age is not None and 0 <= age <= 5
    assert offline.cache_age("home") is None
    with pytest.raises(tavi.InvalidArgument):
        offline.cache_age("homepage")
    offline.clear()
    assert offline.cache_age("person") is None


def test_homepage_if_changed(offline):
    h = offline.homepage()
    assert h.hash > 0
    # Held and equal: no request needed.
    assert offline.homepage_if_changed(h.hash) is None
    # Nothing held: the server answers "unchanged" to the announced hash.
    offline.clear()
    assert offline.homepage_if_changed(h.hash) is None
    # The announced hash went back to 0, so a forced fetch is not answered
    # "unchanged" (it would raise Unchanged).
    again = offline.homepage(update=True)
    assert again == h
    # Another hash, or none: the homepage itself.
    offline.clear()
    changed = offline.homepage_if_changed(h.hash + 1)
    assert changed == h
    offline.clear()
    assert offline.homepage_if_changed(0) == h


def test_strings_stay_valid_after_a_refetch_and_after_clear(offline, lib):
    h = offline.homepage("demo")
    p = offline.person("nm0000138")
    c = offline.collections()
    kept = (h.json, h.basics[0].title, h.user.email, p.biography, p.names_translate,
            c[0].playlists[0].imdb)
    assert all(kept)
    snapshot = repr(kept)
    # Replace each resource (another person, the other homepage), then
    # release everything, and let the library reuse the memory.
    offline.homepage(update=True)
    offline.homepage()
    offline.person("nm0000206")
    offline.clear()
    for _ in range(3):
        offline.homepage("demo", update=True)
        offline.person("nm0614165")
        offline.collections()
        offline.clear()
    assert repr((h.json, h.basics[0].title, h.user.email, p.biography, p.names_translate,
                 c[0].playlists[0].imdb)) == snapshot
    assert lib.tavi_home_json() is None


def test_repr_names_the_configuration(corpus):
    assert repr(tavi.Catalogue.offline(corpus, fault=3)) == \
        "Catalogue.offline(corpus=%r, fault=HTTP_404)" % corpus
    h = tavi.Catalogue.offline(corpus).homepage()
    assert "json=<%d characters>" % len(h.json) in repr(h)


def test_person_by_numeric_id(offline):
    assert offline.person(6193).name == offline.person("nm0000138").name
