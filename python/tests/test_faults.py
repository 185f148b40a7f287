# SPDX-License-Identifier: MIT
"""Each fault mode of the offline backend raises its exception, with the
library's status, message and HTTP code, and keeps what was held."""

from __future__ import annotations

import pytest

import tavi
from tavi import Fault

FETCHES = {
    "homepage": lambda c: c.homepage(),
    "collections": lambda c: c.collections(),
    "person": lambda c: c.person("nm0000138"),
    "popular": lambda c: c.popular(),
}

# fault -> (HTTP code, {resource: (exception, message)}); "*" for all.
CASES = {
    Fault.TRANSPORT: (0, {"*": (tavi.TransportError,
                                "transport: transport: fake: injected transport failure")}),
    Fault.HTTP_500: (500, {"*": (tavi.HTTPError, "HTTP 500")}),
    Fault.HTTP_404: (404, {"homepage": (tavi.NotFoundError, "HTTP 404"),
                           "collections": (tavi.NotFoundError, "HTTP 404"),
                           "person": (tavi.NotFoundError, "no such person (HTTP 404)"),
                           "popular": (tavi.NotFoundError,
                                       "people popular: HTTP 404 (dead page)")}),
    Fault.BAD_JSON: (200, {"homepage": (tavi.ParseError, "zlib: corrupt stream (-3)"),
                           "collections": (tavi.ParseError, "collections: invalid JSON"),
                           "person": (tavi.ParseError, "people detail: invalid JSON"),
                           "popular": (tavi.ParseError, "people popular: invalid JSON")}),
    Fault.EMPTY: (200, {"homepage": (tavi.ParseError, "zlib: empty input"),
                        "*": (tavi.EmptyError, "empty body")}),
    Fault.NULL: (200, {"homepage": (tavi.ParseError, "zlib: corrupt stream (-3)"),
                       "collections": (tavi.ParseError, "collections: root is not an array"),
                       "person": (tavi.ParseError, "people detail: root is not an object"),
                       "popular": (tavi.ParseError, "people popular: root is not an array")}),
    Fault.ONE_BYTE: (200, {"homepage": (tavi.Unchanged,
                                        "server: homepage unchanged (1-byte 0xFF)"),
                           "collections": (tavi.ParseError, "collections: invalid JSON"),
                           "person": (tavi.ParseError, "people detail: invalid JSON"),
                           "popular": (tavi.ParseError, "people popular: invalid JSON")}),
}


@pytest.mark.parametrize("fault", list(CASES), ids=[f.name for f in CASES])
def test_each_fault_raises_its_exception(corpus, fault):
    code, table = CASES[fault]
    cat = tavi.Catalogue.offline(corpus, fault=fault)
    for resource, fetch in FETCHES.items():
        exc, message = table.get(resource) or table["*"]
        with pytest.raises(tavi.Error) as info:
            fetch(cat)
        e = info.value
        assert type(e) is exc, resource
        assert (e.status, e.message, str(e), e.http_code) == (exc.status, message, message, code), \
            resource
        assert e.retry_after is None and cat.retry_after is None
        assert cat.last_http_code == code


def test_statuses_are_the_library_codes():
    assert [tavi.TransportError.status, tavi.HTTPError.status, tavi.ParseError.status,
            tavi.EmptyError.status, tavi.NotFoundError.status, tavi.InvalidArgument.status,
            tavi.NoTransport.status, tavi.OutOfMemory.status,
            tavi.Unchanged.status] == list(range(1, 10))
    assert issubclass(tavi.Cancelled, tavi.TransportError)
    assert issubclass(tavi.InvalidArgument, ValueError)
    for cls in (tavi.TransportError, tavi.Unchanged, tavi.OutOfMemory):
        assert issubclass(cls, tavi.Error)


def test_an_integer_fault_is_the_enum_value(corpus):
    with pytest.raises(tavi.HTTPError):
        tavi.Catalogue.offline(corpus, fault=2).collections()

