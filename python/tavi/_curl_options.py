# SPDX-License-Identifier: MIT
"""The record tavi_use_curl_with reads, laid out by hand.

72 bytes on 64-bit Linux: two 32-bit words, four pointers, four 64-bit
integers, in this order and with no padding, exactly as ``tavi.h`` writes
``tavi_curl_options``.
"""

from __future__ import annotations

import ctypes
import math
from typing import Optional

SIZE = 72
PROXY_FROM_ENV = 1


class CurlOptions(ctypes.Structure):
    """tavi_curl_options; zero or null in a field keeps the library's own
    behaviour."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("ca_file", ctypes.c_char_p),
        ("ca_dir", ctypes.c_char_p),
        ("proxy", ctypes.c_char_p),
        ("no_proxy", ctypes.c_char_p),
        ("timeout_cap_ms", ctypes.c_int64),
        ("connect_timeout_cap_ms", ctypes.c_int64),
        ("low_speed_limit", ctypes.c_int64),
        ("low_speed_time_ms", ctypes.c_int64),
    ]


def cap_ms(seconds: Optional[float]) -> int:
    """A time cap in seconds as the record's milliseconds: None is 0 (no cap
    of our own); a fraction of a millisecond rounds up, so a cap never reads
    as "none"."""
    if seconds is None:
        return 0
    ms = math.ceil(seconds * 1000.0)
    return min(max(ms, 1), 2**63 - 1)
