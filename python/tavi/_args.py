# SPDX-License-Identifier: MIT
"""Checking and encoding arguments before they reach the library.

The library reads C strings and C ints: a text with a NUL in it, a number
that does not fit, or a text it would cut short is refused here with
InvalidArgument, so it never arrives changed.
"""

from __future__ import annotations

import math
import os
from typing import Optional, Union

from .errors import InvalidArgument

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1
LLONG_MIN = -(2**63)
LLONG_MAX = 2**63 - 1

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def text(name: str, value: Optional[str], limit: Optional[int] = None) -> Optional[bytes]:
    """A str as UTF-8 bytes for the library; None stays None."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (name, type(value).__name__))
    if "\0" in value:
        raise InvalidArgument("%s contains a NUL character" % name)
    try:
        raw = value.encode("utf-8")
    except UnicodeEncodeError:
        raise InvalidArgument("%s is not valid Unicode text" % name) from None
    if limit is not None and len(raw) > limit:
        raise InvalidArgument("%s is longer than %d bytes" % (name, limit))
    return raw


def path(name: str, value: Optional[PathArg], limit: Optional[int] = None) -> Optional[bytes]:
    """A file-system path as the bytes the OS uses; None stays None."""
    if value is None:
        return None
    try:
        raw = os.fsencode(value)
    except TypeError:
        raise TypeError("%s must be a path, not %s" % (name, type(value).__name__)) from None
    if b"\0" in raw:
        raise InvalidArgument("%s contains a NUL character" % name)
    if limit is not None and len(raw) > limit:
        raise InvalidArgument("%s is longer than %d bytes: %s" % (name, limit, os.fsdecode(raw)))
    return raw


def integer(name: str, value: int, lo: int = INT_MIN, hi: int = INT_MAX) -> int:
    """An int that must lie in lo..hi (a C int by default)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not lo <= value <= hi:
        raise InvalidArgument("%s must be %d to %d, not %d" % (name, lo, hi, value))
    return value


def seconds(name: str, value: Optional[float]) -> Optional[float]:
    """A positive, finite number of seconds; None stays None."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number of seconds, not %s" % (name, type(value).__name__))
    if not math.isfinite(value) or value <= 0:
        raise InvalidArgument("%s must be a positive number of seconds, not %r" % (name, value))
    return float(value)
