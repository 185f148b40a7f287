# SPDX-License-Identifier: MIT
"""The library's process-wide state, as the package shares it out.

The library keeps one host, one transport and one set of held entries for
the whole process and takes no lock. Every call into it is made holding
``LOCK``; ``current`` names the catalogue object that configured it last, so
a call from another object switches the library over first, and ``running``
names the object whose call is inside the library now (set under the lock,
read without it by ``cancel()``).
"""

from __future__ import annotations

import itertools
import threading
from typing import Optional

LOCK = threading.Lock()
current: Optional[int] = None
running: Optional[int] = None
_serials = itertools.count(1)


def new_serial() -> int:
    """A number no other catalogue object of this process has had."""
    return next(_serials)
