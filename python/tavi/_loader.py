# SPDX-License-Identifier: MIT
"""Finding and loading the shared library, once per process.

The library is chosen by an explicit path given to ``load``, else the path
recorded at install time, else its SONAME through the dynamic linker's
normal search. A library older than 1.1 is refused.
"""

from __future__ import annotations

import ctypes
import os
import re
import threading
from typing import Optional, Tuple, Union

from . import _abi, _config

SONAME = "libtarnix-lumevo-quorel-catalogue-client.so.1"
NEEDS = (1, 1)

_guard = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def _default_path() -> str:
    recorded = _config.LIBRARY
    if recorded and os.path.exists(recorded):
        return recorded
    return SONAME


def _version_of(lib: ctypes.CDLL, where: str) -> Tuple[str, Tuple[int, int]]:
    try:
        fn = lib.tavi_version
    except AttributeError:
        raise ImportError("tavi: %s is not the catalogue client (no tavi_version)" % where) from None
    fn.restype = ctypes.c_char_p
    fn.argtypes = []
    raw = fn() or b""
    text = raw.decode("ascii", "replace")
    m = re.match(r"(\d+)\.(\d+)", text)
    if not m:
        raise ImportError("tavi: %s reports version %r, not MAJOR.MINOR.PATCH" % (where, text))
    return text, (int(m.group(1)), int(m.group(2)))


def load(path: Union[str, "os.PathLike[str]", None] = None) -> str:
    """Loads the catalogue client library and returns its version.

    ``path`` names the shared library file; without it the path recorded at
    install time is used, else the SONAME. The library is loaded once per
    process: a second call naming another file raises ImportError, as does a
    library that is missing, not the catalogue client, older than 1.1 or of
    another major version.
    """
    global _lib, _path
    with _guard:
        want = os.fspath(path) if path is not None else None
        if _lib is not None:
            if want is not None and os.path.realpath(want) != os.path.realpath(_path or ""):
                raise ImportError("tavi: the library is already loaded from %s; cannot load %s"
                                  % (_path, want))
            return _version_of(_lib, _path or SONAME)[0]
        where = want if want is not None else _default_path()
        try:
            lib = ctypes.CDLL(where)
        except OSError as e:
            raise ImportError("tavi: cannot load %s: %s" % (where, e)) from None
        text, (major, minor) = _version_of(lib, where)
        if major != NEEDS[0] or minor < NEEDS[1]:
            raise ImportError("tavi: %s is version %s; this package needs %d.%d or a later 1.x"
                              % (where, text, NEEDS[0], NEEDS[1]))
        missing = _abi.bind(lib)
        if missing:
            raise ImportError("tavi: %s (version %s) lacks %s" % (where, text, ", ".join(missing)))
        _lib, _path = lib, where
        return text


def library() -> ctypes.CDLL:
    """The loaded library, loading the default one on first use."""
    lib = _lib
    if lib is None:
        load()
        lib = _lib
    assert lib is not None
    return lib


def loaded_path() -> Optional[str]:
    """The path (or SONAME) the library was loaded from; None before."""
    return _path


def prefix() -> Optional[str]:
    """The installation prefix recorded at install time, else the one the
    loaded library's own file lies under (``PREFIX/lib/...``), else None."""
    if _config.PREFIX:
        return _config.PREFIX
    real = _mapped_file()
    if real is None:
        return None
    d = os.path.dirname(real)
    while d and d != os.path.dirname(d):
        if os.path.basename(d) in ("lib", "lib64"):
            return os.path.dirname(d)
        d = os.path.dirname(d)
    return None


def _mapped_file() -> Optional[str]:
    """The file the loaded library was mapped from (a SONAME load says only
    its name; the process's map says where it was found)."""
    if _path and os.path.isabs(_path):
        return os.path.realpath(_path)
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                parts = line.split(None, 5)
                if len(parts) == 6 and os.path.basename(parts[5].strip()).startswith(
                        SONAME[:-2]):
                    return parts[5].strip()
    except OSError:
        pass
    return None
