# SPDX-License-Identifier: MIT
"""The fault modes of the offline backend."""

from __future__ import annotations

from enum import IntEnum


class Fault(IntEnum):
    """What the offline backend answers every request with instead of the
    corpus (``Catalogue.offline(fault=...)``)."""

    NONE = 0
    """The corpus answers."""
    TRANSPORT = 1
    """The request fails inside the transport: TransportError."""
    HTTP_500 = 2
    """HTTP 500: HTTPError."""
    HTTP_404 = 3
    """HTTP 404: NotFoundError."""
    BAD_JSON = 4
    """200 with a body that is not JSON: ParseError."""
    EMPTY = 5
    """200 with no body: EmptyError (ParseError from homepage(), whose body
    must inflate)."""
    NULL = 6
    """200 with the JSON text null: ParseError."""
    ONE_BYTE = 7
    """200 with the one-byte "unchanged" body: Unchanged from homepage(),
    ParseError from the others."""
