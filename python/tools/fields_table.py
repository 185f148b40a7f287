#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""fields_table: the table of python/FIELDS.md, made from the export list.

    python3 python/tools/fields_table.py [EXPORTS] > python/FIELDS.md

Every exported accessor becomes one field of the package's records: the
group its name starts with gives the record (``tavi_home_basic_`` is
``homepage().basics[i]``), the rest of its name in snake case the field;
a ``..._count`` accessor is the length of the tuple named by what precedes
``_count``, and an accessor whose name is that tuple's element gives its
items. Every other export is listed with what the package does with it. An
export that fits no rule is an error, so a function added to the library is
placed here before the table can be made again. The tests import this file
to check FIELDS.md and to compare each field with its accessor.
"""

from __future__ import annotations

import os
import sys
from typing import Dict, List, NamedTuple, Optional, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
if __name__ == "__main__":
    # Run as a script: the package beside this tool reads the signatures.
    sys.path.insert(0, os.path.dirname(HERE))

from tavi._abi import split  # noqa: E402

DEFAULT_EXPORTS = os.path.join(HERE, "..", "..", "tests", "abi_exports.txt")

# Longest prefix first; the path the rest of an accessor's name is a field of.
GROUPS: List[Tuple[str, str]] = [
    ("tavi_home_user_membership_", "homepage().user.memberships[i]"),
    ("tavi_home_user_profile_", "homepage().user.profiles[i]"),
    ("tavi_home_user_", "homepage().user"),
    ("tavi_home_list_", "homepage().list[i]"),
    ("tavi_home_continue_", "homepage().continues[i]"),
    ("tavi_home_level30_", "homepage().level30[i]"),
    ("tavi_home_spotlight_", "homepage().spotlight[i]"),
    ("tavi_home_extent_", "homepage().extent[i]"),
    ("tavi_home_basic_rating_", "homepage().basics[i].ratings[r]"),
    ("tavi_home_basic_", "homepage().basics[i]"),
    ("tavi_home_people_", "homepage().peoples[i]"),
    ("tavi_home_collection_playlist_", "homepage().collections[i].playlists[p]"),
    ("tavi_home_collection_", "homepage().collections[i]"),
    ("tavi_homepage_", "homepage()"),
    ("tavi_home_", "homepage()"),
    ("tavi_collection_playlist_", "collections()[i].playlists[p]"),
    ("tavi_collection_", "collections()[i]"),
    ("tavi_people_pop_", "popular()[i]"),
    ("tavi_people_picture_", "person().pictures[i]"),
    ("tavi_people_", "person()"),
]

# Names written as one word in C, split into snake case.
WORDS = {
    "knowsfor": "knows_for",
    "profileurl": "profile_url",
    "imdbid": "imdb_id",
    "placeofbirth": "place_of_birth",
    "knowncredits": "known_credits",
    "knownfor": "known_for",
}

# Integer accessors that answer yes or no: bool in Python.
FLAGS = {"is_tv", "is_duration", "is_auto", "has_userinfo", "active", "deleted", "enabled",
         "empty"}

# Exports that are no field, and what the package does with each.
CALLS: Dict[str, str] = {
    "tavi_version": "checked by `tavi.load()` (1.1 or later)",
    "tavi_set_host": "`Catalogue.connect(host)`; reset by `Catalogue.offline()`",
    "tavi_set_io": "not used (the package installs libcurl or the offline backend)",
    "tavi_use_curl": "not used (`tavi_use_curl_with` does all it does and more)",
    "tavi_use_curl_with": "`Catalogue.connect(host, ca_file=, ca_dir=, proxy=, no_proxy=, "
                          "proxy_from_env=, timeout=, connect_timeout=)`",
    "tavi_use_fake": "`Catalogue.offline()`",
    "tavi_fake_corpus": "`Catalogue.offline(corpus=)`",
    "tavi_fake_mode": "`Catalogue.offline(fault=)`",
    "tavi_fake_calls": "not exposed (test counters of the offline backend)",
    "tavi_fake_url_count": "not exposed (test counters of the offline backend)",
    "tavi_fake_fail_count": "not exposed (test counters of the offline backend)",
    "tavi_fake_last_url": "not exposed (test counters of the offline backend)",
    "tavi_fake_reset": "not exposed (test counters of the offline backend)",
    "tavi_last_error": "`Error.message`",
    "tavi_last_http_code": "`Error.http_code`, `Catalogue.last_http_code`",
    "tavi_last_retry_after": "`Error.retry_after`, `Catalogue.retry_after` (None for -1)",
    "tavi_last_content_hash": "not exposed (`Homepage.hash` is the held homepage's)",
    "tavi_shutdown": "not used (a switch releases what another object held)",
    "tavi_cache_set_ttl": "not exposed (the library's lifetimes apply)",
    "tavi_cache_has": "not exposed (`Catalogue.cache_age()` answers whether and since when)",
    "tavi_cache_age": "`Catalogue.cache_age(what)` (None when nothing is held)",
    "tavi_cache_entries": "not exposed",
    "tavi_cache_clear": "`Catalogue.clear()`; also on every switch between objects",
    "tavi_cache_invalidate": "not exposed (`Catalogue.clear()` releases all)",
    "tavi_cancel": "`Catalogue.cancel()`",
    "tavi_set_threads": "not exposed (the library's default, 1)",
    "tavi_get_homepage": "`Catalogue.homepage()`, `Catalogue.homepage_if_changed()`",
    "tavi_parse_homepage_json": "not exposed",
    "tavi_set_homepage_hash": "`Catalogue.homepage_if_changed(known_hash)`, set back to 0 "
                              "before it returns",
    "tavi_get_collections": "`Catalogue.collections()`",
    "tavi_get_people_detail": "`Catalogue.person(id)`",
    "tavi_get_people_popular": "`Catalogue.popular(page, pages)` (pageSize is always 0)",
}

C_TO_PY = {
    "const char*": "Optional[str]",
    "int": "int",
    "long long int": "int",
    "double": "float",
}


class Row(NamedTuple):
    """One accessor and the Python expression that holds its value."""

    accessor: str
    params: Tuple[str, ...]  # the C parameter names, in order
    ctype: str  # the C result type
    path: str  # e.g. "homepage().basics[i].genres[g]", "len(popular())"
    pytype: str


class Export(NamedTuple):
    name: str
    ctype: str
    params: Tuple[Tuple[str, str], ...]  # (C type, name)


def read_exports(path: str = DEFAULT_EXPORTS) -> List[Export]:
    """The export list: one C signature a line, "#" lines skipped."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                ctype, name, params = split(line)
                out.append(Export(name, ctype, tuple(params)))
    return out


def snake(suffix: str) -> str:
    return "_".join(WORDS.get(w, w) for w in suffix.split("_"))


def _group(name: str) -> Optional[Tuple[str, str]]:
    for prefix, path in GROUPS:
        if name.startswith(prefix):
            return prefix, path
    return None


def classify(exports: List[Export]) -> Tuple[List[Row], List[Tuple[str, str]]]:
    """The accessor rows and the (export, what the package does) rows;
    ValueError names an export that fits neither."""
    names = {e.name for e in exports}
    rows: List[Row] = []
    calls: List[Tuple[str, str]] = []
    unplaced = []
    for e in sorted(exports, key=lambda e: e.name):
        if e.name in CALLS:
            calls.append((e.name, CALLS[e.name]))
            continue
        g = _group(e.name)
        if g is None:
            unplaced.append(e.name)
            continue
        prefix, base = g
        suffix = e.name[len(prefix):]
        pnames = tuple(n for _, n in e.params)
        if suffix == "count" or suffix.endswith("_count"):
            # The length of a tuple: the group's own list, or a field of it.
            stem = base.rsplit("[", 1)[0] if suffix == "count" else base + "." + snake(suffix[:-6])
            rows.append(Row(e.name, pnames, e.ctype, "len(%s)" % stem, "int"))
            continue
        count = next((prefix + s for s in (suffix + "s_count", suffix + "_count")
                      if prefix + s in names), None)
        if count is not None:
            # An item of a tuple of plain values, indexed by the last parameter.
            tup = snake(count[len(prefix):-6])
            path = "%s.%s[%s]" % (base, tup, pnames[-1])
            rows.append(Row(e.name, pnames, e.ctype, path, C_TO_PY[e.ctype]))
            continue
        field = snake(suffix)
        if e.params and e.params[-1][0] == "const char*":
            # A field chosen by name: a method of the record.
            rows.append(Row(e.name, pnames, e.ctype, "%s.%s(%s)" % (base, field, pnames[-1]),
                            C_TO_PY[e.ctype]))
            continue
        pytype = "bool" if field in FLAGS else C_TO_PY[e.ctype]
        rows.append(Row(e.name, pnames, e.ctype, "%s.%s" % (base, field), pytype))
    if unplaced:
        raise ValueError("exports that fit no rule of fields_table.py: " + ", ".join(unplaced))
    return rows, calls


def render(exports: List[Export]) -> str:
    """The text of FIELDS.md."""
    rows, calls = classify(exports)
    out = [
        "<!-- SPDX-License-Identifier: MIT -->",
        "# The package's fields, accessor by accessor",
        "",
        "Made by `python3 python/tools/fields_table.py` from the export list",
        "(`tests/abi_exports.txt`); a test checks that this file is what it makes and",
        "that every field holds what its accessor returns. `homepage()` stands for",
        "what `Catalogue.homepage()` returns (likewise `collections()`, `person()`,",
        "`popular()`); `i`, `p`, `k`, `r`, `g`, `d` are the accessor's indices.",
        "",
        "| C accessor | Python | Type |",
        "|---|---|---|",
    ]
    for r in rows:
        out.append("| `%s(%s)` | `%s` | `%s` |" % (r.accessor, ", ".join(r.params), r.path,
                                                  r.pytype))
    out += ["", "## The other exports", "", "| C function | In the package |", "|---|---|"]
    for name, what in calls:
        out.append("| `%s` | %s |" % (name, what))
    return "\n".join(out) + "\n"


def main(argv: List[str]) -> int:
    sys.stdout.write(render(read_exports(argv[0] if argv else DEFAULT_EXPORTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
