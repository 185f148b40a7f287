# SPDX-License-Identifier: MIT
"""Paths recorded when the package is installed with the library.

``make install`` and the Debian package write this file anew with the
library's full path and the installation prefix; a wheel or a source tree
records nothing, and the library is then looked up by its SONAME.
"""

from __future__ import annotations

from typing import Optional

LIBRARY: Optional[str] = None
PREFIX: Optional[str] = None
