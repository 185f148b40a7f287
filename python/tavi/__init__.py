# SPDX-License-Identifier: MIT
"""tavi: the catalogue client from Python.

    import tavi
    cat = tavi.Catalogue.offline()          # or tavi.Catalogue.connect("https://...")
    for p in cat.popular():
        print(p.name)

A pure-Python binding over ctypes of the shared library
``libtarnix-lumevo-quorel-catalogue-client.so.1`` (1.1 or later). Results are
frozen dataclasses holding copies, failures raise ``tavi.Error`` subclasses,
and one process-wide lock serialises every call, so any thread may use any
catalogue object. ``tavi.load(path)`` picks the library file; otherwise the
first catalogue loads the one recorded at install time, else the SONAME.
"""

from __future__ import annotations

from ._loader import SONAME, load
from .catalogue import Catalogue
from .errors import (Cancelled, EmptyError, Error, HTTPError, InvalidArgument, NoTransport,
                     NotFoundError, OutOfMemory, ParseError, TransportError, Unchanged)
from .fault import Fault
from .records import (Basic, Collection, Continue, HomeCollection, HomePerson, HomePlaylist,
                      Homepage, IdValue, Level30, Membership, Person, Picture, Playlist,
                      PopularPerson, Profile, Rating, Spotlight, UserInfo)

__version__ = "1.1.0"

__all__ = [
    "SONAME", "load", "Catalogue", "Fault",
    "Error", "TransportError", "Cancelled", "HTTPError", "ParseError", "EmptyError",
    "NotFoundError", "InvalidArgument", "NoTransport", "OutOfMemory", "Unchanged",
    "Homepage", "IdValue", "Continue", "Level30", "Spotlight", "Basic", "Rating", "UserInfo",
    "Membership", "Profile", "HomePerson", "HomeCollection", "HomePlaylist",
    "Collection", "Playlist", "Person", "Picture", "PopularPerson",
]
