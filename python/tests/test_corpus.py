# SPDX-License-Identifier: MIT
"""Every resource of the corpus, field by field, against the C accessors.

The rows come from the table of FIELDS.md (tools/fields_table.py): for each
accessor, every index its counts allow, the value the package copied must be
the one the library returns, so a field read from the wrong accessor, a
wrong index, a lost item or a wrong type all show.
"""

from __future__ import annotations

import itertools
import re
from typing import Any, Dict, List

import fields_table
import pytest

import tavi

ROWS, _ = fields_table.classify(fields_table.read_exports())
COUNT_OF: Dict[str, fields_table.Row] = {
    r.path[4:-1]: r for r in ROWS if r.path.startswith("len(")
}
FIELD_NAMES = ["imdbid", "Title", "TAGLINE", "plot", "PosterUrl", "pictureurl", "year", ""]

# (what, how to fetch it from a catalogue object)
RESOURCES = [
    ("homepage", "anonymous", lambda c: c.homepage()),
    ("homepage", "user demo", lambda c: c.homepage("demo")),
    ("collections", "en-US", lambda c: c.collections()),
    ("popular", "page 1", lambda c: c.popular()),
    ("popular", "page 2", lambda c: c.popular(2)),
    ("popular", "2 pages", lambda c: c.popular(1, 2)),
] + [("person", pid, (lambda pid: lambda c: c.person(pid))(pid))
     for pid in ("nm0000138", "nm0000206", "nm0614165", "nm0634240", "nm9000001", "nm9000002",
                 "6193")]


def c_value(lib, row: fields_table.Row, args: List[Any]) -> Any:
    raw = getattr(lib, row.accessor)(*[a.encode() if isinstance(a, str) else a for a in args])
    if row.ctype == "const char*":
        return None if raw is None else raw.decode("utf-8", "replace")
    if row.pytype == "bool":
        return raw == 1
    return raw


def index_sets(lib, row: fields_table.Row):
    """Every combination of indices the accessor's counts allow (counts
    read from the library, not from the package)."""
    names = row.params
    path = row.path[4:-1] if row.path.startswith("len(") else row.path

    def expand(k: int, bound: Dict[str, Any]):
        if k == len(names):
            yield dict(bound)
            return
        name = names[k]
        if name == "field":
            for f in FIELD_NAMES:
                yield from expand(k + 1, dict(bound, field=f))
            return
        # The tuple this index runs over is the path up to "[name]".
        stem = path[:path.index("[%s]" % name)]
        count = COUNT_OF[stem]
        n = getattr(lib, count.accessor)(*[bound[p] for p in count.params])
        for i in range(n):
            yield from expand(k + 1, dict(bound, **{name: i}))

    yield from expand(0, {})


@pytest.mark.parametrize("kind,label,fetch", RESOURCES, ids=[r[0] + " " + r[1] for r in RESOURCES])
def test_every_field_equals_its_accessor(lib, offline, kind, label, fetch):
    got = fetch(offline)
    rows = [r for r in ROWS if re.match(r"(len\()?%s\(\)" % kind, r.path)]
    assert rows
    checked = 0
    for row in rows:
        for idx in index_sets(lib, row):
            want = c_value(lib, row, [idx[p] for p in row.params])
            have = eval(row.path, {kind: lambda: got, "len": len}, idx)
            assert have == want and type(have) is type(want), \
                "%s%s: package %r, library %r" % (row.accessor, tuple(idx.values()), have, want)
            checked += 1
    assert checked > len(rows) / 2


def test_the_corpus_fills_every_record_kind(offline):
    # The comparison above is only as strong as the data: each list of the
    # records must have items somewhere in the corpus.
    h = offline.homepage("demo")
    a = offline.homepage()
    homes = (h, a)
    for name in ("list", "continues", "level30", "spotlight", "extent", "basics", "peoples",
                 "collections"):
        assert any(getattr(x, name) for x in homes), name
    assert h.has_userinfo and h.user.memberships and h.user.profiles
    assert any(b.genres and b.directors and b.ratings for x in homes for b in x.basics)
    assert any(p.imdb for x in homes for c in x.collections for p in c.playlists)
    p = offline.person("nm0000138")
    assert p.names_translate and p.pictures and p.related
    assert offline.collections()[0].playlists[0].imdb
    assert offline.popular()


def test_records_are_frozen_copies(offline):
    p = offline.person("nm0000138")
    with pytest.raises(AttributeError):
        p.name = "x"  # type: ignore[misc]
    assert isinstance(p.related, tuple) and isinstance(p.pictures, tuple)
    assert hash(offline.popular()[0]) == hash(offline.popular()[0])


def test_combinations_cover_nested_indices(lib, offline):
    # The walk above reaches the innermost items: a count read at the wrong
    # outer index would stop it short.
    offline.homepage("demo")
    row = next(r for r in ROWS if r.accessor == "tavi_home_collection_playlist_imdb")
    n = sum(1 for _ in index_sets(lib, row))
    h = offline.homepage("demo")
    assert n == sum(len(p.imdb) for c in h.collections for p in c.playlists) > 0
    assert list(itertools.islice(index_sets(lib, row), 1))[0] == {"i": 0, "p": 0, "k": 0}
