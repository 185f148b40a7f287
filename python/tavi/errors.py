# SPDX-License-Identifier: MIT
"""The exceptions: one class per library status, all under ``tavi.Error``."""

from __future__ import annotations

from typing import Dict, Optional, Type


class Error(Exception):
    """A call into the catalogue client failed.

    ``status`` is the library's status code (1-9), ``message`` its error text,
    ``http_code`` the HTTP status of the GET the call made (0 when it made
    none) and ``retry_after`` the seconds the server asked the client to wait
    (``Retry-After``), or None when it said nothing.
    """

    status: int = 0

    def __init__(self, message: str, *, status: Optional[int] = None, http_code: int = 0,
                 retry_after: Optional[int] = None) -> None:
        super().__init__(message)
        if status is not None:
            self.status = status
        self.message = message
        self.http_code = http_code
        self.retry_after = retry_after

    def __str__(self) -> str:
        return self.message


class TransportError(Error):
    """The request failed inside the transport (no HTTP answer: refused,
    timed out, TLS, proxy)."""

    status = 1


class Cancelled(TransportError):
    """The call was ended by this catalogue object's ``cancel()``."""


class HTTPError(Error):
    """The server answered an unexpected HTTP status (see ``http_code``)."""

    status = 2


class ParseError(Error):
    """The answer was not valid JSON of the right shape, or did not inflate."""

    status = 3


class EmptyError(Error):
    """The answer had an empty body or no usable payload."""

    status = 4


class NotFoundError(Error):
    """The server answered 404: no such person or page."""

    status = 5


class InvalidArgument(Error, ValueError):
    """An argument was refused, by the library or before reaching it."""

    status = 6


class NoTransport(Error):
    """No transport is installed."""

    status = 7


class OutOfMemory(Error):
    """The library ran out of memory; what it held is unchanged."""

    status = 8


class Unchanged(Error):
    """The server reports the announced homepage current (status 9)."""

    status = 9


BY_STATUS: Dict[int, Type[Error]] = {
    cls.status: cls
    for cls in (TransportError, HTTPError, ParseError, EmptyError, NotFoundError,
                InvalidArgument, NoTransport, OutOfMemory, Unchanged)
}


def for_status(status: int, message: str, http_code: int = 0,
               retry_after: Optional[int] = None) -> Error:
    """The exception for a library status (an unknown one gives ``Error``)."""
    cls = BY_STATUS.get(status, Error)
    return cls(message, status=status, http_code=http_code, retry_after=retry_after)
