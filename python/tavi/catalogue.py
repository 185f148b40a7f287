# SPDX-License-Identifier: MIT
"""Catalogue: one configuration of the library (a host and transport, or the
offline corpus) and the calls made through it."""

from __future__ import annotations

import ctypes
import os
from typing import Callable, Optional, Tuple, Union

from . import _args, _loader, _process, _read
from ._curl_options import PROXY_FROM_ENV, SIZE, CurlOptions, cap_ms
from .errors import Cancelled, InvalidArgument, for_status
from .fault import Fault
from .records import Collection, Homepage, Person, PopularPerson

_OK = 0
_NOT_FOUND = 5
_UNCHANGED = 9
_HOME_UPDATE = 1
_CANCELLED = "transport: transport: cancelled"
# The library cuts a host and a corpus path at these lengths; longer ones
# are refused instead.
_HOST_MAX = 255
_CORPUS_MAX = 511


class _Offline:
    def __init__(self, corpus: bytes, fault: int) -> None:
        self.corpus = corpus
        self.fault = fault

    def install(self, lib: ctypes.CDLL) -> None:
        lib.tavi_use_fake()
        lib.tavi_fake_corpus(self.corpus)
        lib.tavi_fake_mode(self.fault)
        lib.tavi_set_host(None)

    def __repr__(self) -> str:
        return "Catalogue.offline(corpus=%r, fault=%s)" % (os.fsdecode(self.corpus),
                                                            Fault(self.fault).name)


class _Curl:
    def __init__(self, host: bytes, ca_file: Optional[bytes], ca_dir: Optional[bytes],
                 proxy: Optional[bytes], no_proxy: Optional[bytes], flags: int,
                 timeout_ms: int, connect_timeout_ms: int) -> None:
        self.host = host
        self.ca_file = ca_file
        self.ca_dir = ca_dir
        self.proxy = proxy
        self.no_proxy = no_proxy
        self.flags = flags
        self.timeout_ms = timeout_ms
        self.connect_timeout_ms = connect_timeout_ms

    def install(self, lib: ctypes.CDLL) -> None:
        o = CurlOptions(struct_size=SIZE, flags=self.flags, ca_file=self.ca_file,
                        ca_dir=self.ca_dir, proxy=self.proxy, no_proxy=self.no_proxy,
                        timeout_cap_ms=self.timeout_ms,
                        connect_timeout_cap_ms=self.connect_timeout_ms)
        rc = lib.tavi_use_curl_with(ctypes.byref(o))
        if rc != _OK:
            # Refused: the library's transport and entries are as they were.
            raise for_status(rc, _read.text(lib.tavi_last_error()) or "")
        lib.tavi_set_host(self.host)

    def __repr__(self) -> str:
        return "Catalogue.connect(%r)" % self.host.decode("utf-8", "replace")


class Catalogue:
    """A configuration of the catalogue client and the calls made through it.

    Make one with ``Catalogue.offline()`` (the fixture corpus, optionally
    with a fault) or ``Catalogue.connect(host)`` (a catalogue server over
    HTTP or HTTPS). Every method may be called from any thread: all calls of
    all objects are serialised by one process-wide lock, except
    ``cancel()``.

    The library's state is process-wide. When a call comes from another
    catalogue object than the previous call, the library is first switched
    to this object's host and transport and everything it held is released,
    so two objects never see each other's data; that switch costs the next
    call a fresh fetch.
    """

    def __init__(self, _setup: Union[_Offline, _Curl]) -> None:
        """Use ``Catalogue.offline()`` or ``Catalogue.connect()``."""
        if not isinstance(_setup, (_Offline, _Curl)):
            raise TypeError("make a Catalogue with Catalogue.offline() or Catalogue.connect()")
        self._setup = _setup
        self._serial = _process.new_serial()
        self._http_code = 0
        self._retry_after: Optional[int] = None
        self._cancel_asked = False
        self._lib = _loader.library()
        # Set up now, so a refused configuration is refused here.
        with _process.LOCK:
            self._enter()

    @classmethod
    def offline(cls, corpus: Optional[_args.PathArg] = None,
                fault: Union[int, Fault, None] = None) -> "Catalogue":
        """A catalogue answered by the offline backend from a corpus directory.

        ``corpus`` defaults to the corpus installed with the library,
        ``PREFIX/share/tavi/corpus``. ``fault`` (0-7 or a ``Fault``) makes
        every request fail in that way instead. InvalidArgument names a
        corpus directory that does not exist.
        """
        if corpus is None:
            # Loaded first: an unrecorded prefix is read from where the
            # library was found.
            _loader.library()
            prefix = _loader.prefix()
            if prefix is None:
                raise InvalidArgument("no corpus given, and no installed corpus known (the "
                                      "package records none and the library's prefix is unknown)")
            corpus = os.path.join(prefix, "share", "tavi", "corpus")
        raw = _args.path("corpus", corpus, _CORPUS_MAX)
        assert raw is not None
        if not raw or not os.path.isdir(raw):
            raise InvalidArgument("no corpus directory at %s" % os.fsdecode(raw))
        mode = Fault.NONE if fault is None else fault
        if isinstance(mode, bool) or not isinstance(mode, int) or mode not in Fault._value2member_map_:
            raise InvalidArgument("fault must be 0 to 7 (a tavi.Fault), not %r" % (fault,))
        return cls(_Offline(raw, int(mode)))

    @classmethod
    def connect(cls, host: str, *, ca_file: Optional[_args.PathArg] = None,
                ca_dir: Optional[_args.PathArg] = None, proxy: Optional[str] = None,
                no_proxy: Optional[str] = None, proxy_from_env: bool = False,
                timeout: Optional[float] = None,
                connect_timeout: Optional[float] = None) -> "Catalogue":
        """A catalogue server reached over libcurl.

        ``host`` is the base URL ("https://catalogue.example", "http://" or
        "https://" added when missing). ``ca_file`` (a PEM bundle) and
        ``ca_dir`` (a hashed CA directory) replace the system's CAs;
        ``proxy`` is a proxy URL, ``no_proxy`` a comma-separated list of
        hosts that bypass it, and ``proxy_from_env`` takes both from
        ``http_proxy`` and friends when ``proxy`` is None (otherwise the
        environment is never read). ``timeout`` caps a request's whole
        exchange and ``connect_timeout`` its connection, in seconds; both only
        shorten the library's own limits. A CA file or directory that cannot
        be read is refused here with InvalidArgument.
        """
        raw_host = _args.text("host", host, _HOST_MAX)
        if not raw_host:
            raise InvalidArgument("host required")
        total = _args.seconds("timeout", timeout)
        connect = _args.seconds("connect_timeout", connect_timeout)
        setup = _Curl(
            host=raw_host,
            # "" reads as null in the library: say nothing rather than "".
            ca_file=_args.path("ca_file", ca_file) or None,
            ca_dir=_args.path("ca_dir", ca_dir) or None,
            proxy=_args.text("proxy", proxy) or None,
            no_proxy=_args.text("no_proxy", no_proxy) or None,
            flags=PROXY_FROM_ENV if proxy_from_env else 0,
            timeout_ms=cap_ms(total),
            connect_timeout_ms=cap_ms(connect),
        )
        return cls(setup)

    def __repr__(self) -> str:
        return repr(self._setup)

    # ---- The calls -----------------------------------------------------

    def homepage(self, user: Optional[str] = None, profile: int = 0,
                 language: Optional[str] = "en-US", update: bool = False) -> Homepage:
        """The homepage of a user profile (``user`` None: the anonymous one).

        A fresh held homepage answers without a request unless ``update`` is
        true, which always fetches and asks the server to update its state.
        Raises Unchanged when the server answers "unchanged" (only under
        ``Fault.ONE_BYTE`` here: this method announces no hash).
        """
        u = _args.text("user", user)
        p = _args.integer("profile", profile)
        lang = _args.text("language", language)
        opts = _HOME_UPDATE if update else 0
        with _process.LOCK:
            lib = self._enter()
            self._check(lib, self._call(lib, lambda: lib.tavi_get_homepage(u, p, lang, opts)))
            return _read.homepage(lib)

    def homepage_if_changed(self, known_hash: int, user: Optional[str] = None, profile: int = 0,
                            language: Optional[str] = "en-US") -> Optional[Homepage]:
        """The homepage, or None when the one with ``known_hash`` is current.

        The hash is announced to the server, which answers "unchanged" when
        it matches; None is also returned when the homepage held (from the
        cache) has that hash. ``known_hash`` 0 or below announces nothing.
        The library's announced hash is process-wide: it is set back to 0
        before this returns, so later calls are not answered "unchanged".
        """
        h = _args.integer("known_hash", known_hash, _args.LLONG_MIN, _args.LLONG_MAX)
        u = _args.text("user", user)
        p = _args.integer("profile", profile)
        lang = _args.text("language", language)
        with _process.LOCK:
            lib = self._enter()
            lib.tavi_set_homepage_hash(h)
            try:
                rc = self._call(lib, lambda: lib.tavi_get_homepage(u, p, lang, 0))
            finally:
                lib.tavi_set_homepage_hash(0)
            if rc == _UNCHANGED:
                return None
            self._check(lib, rc)
            if h > 0 and lib.tavi_homepage_hash() == h:
                return None
            return _read.homepage(lib)

    def collections(self, language: Optional[str] = "en-US") -> Tuple[Collection, ...]:
        """The popular collections for a display language."""
        lang = _args.text("language", language)
        with _process.LOCK:
            lib = self._enter()
            self._check(lib, self._call(lib, lambda: lib.tavi_get_collections(lang)))
            return _read.collections(lib)

    def person(self, id: Union[str, int], language: Optional[str] = "en-US") -> Person:
        """One person by IMDb id ("nm0000138") or numeric TMDb id (6193)."""
        pid = _args.text("id", str(id) if isinstance(id, int) and not isinstance(id, bool)
                         else id)
        lang = _args.text("language", language)
        with _process.LOCK:
            lib = self._enter()
            self._check(lib, self._call(lib, lambda: lib.tavi_get_people_detail(pid, lang)))
            return _read.person(lib)

    def popular(self, page: int = 1, pages: int = 1,
                language: Optional[str] = "en-US") -> Tuple[PopularPerson, ...]:
        """Page ``page`` (from 1) of the popular people; ``pages`` (1-1000)
        asks the server for that many pages in one answer."""
        pi = _args.integer("page", page)
        pn = _args.integer("pages", pages)
        lang = _args.text("language", language)
        with _process.LOCK:
            lib = self._enter()
            self._check(lib, self._call(lib, lambda: lib.tavi_get_people_popular(pi, 0, pn, lang)))
            return _read.popular(lib)

    def cancel(self) -> None:
        """Ends this object's call in progress, from any thread, within 50 ms
        (it raises Cancelled); what was held is kept. Does nothing when no
        call of this object runs, so it never ends another object's call.
        Only a ``connect()`` catalogue's requests can be cancelled."""
        if _process.running == self._serial:
            self._cancel_asked = True
            self._lib.tavi_cancel()

    def cache_age(self, what: str) -> Optional[int]:
        """Seconds since the held "home", "collections", "person" or
        "popular" entry was stored (also when it has expired); None when
        nothing is held."""
        w = _args.text("what", what)
        out = ctypes.c_longlong(0)
        with _process.LOCK:
            lib = self._enter()
            rc = lib.tavi_cache_age(w, ctypes.byref(out))
            if rc == _NOT_FOUND:
                return None
            if rc != _OK:
                raise for_status(rc, _read.text(lib.tavi_last_error()) or "")
            return out.value

    def clear(self) -> None:
        """Releases everything held, so the next call of each kind fetches."""
        with _process.LOCK:
            self._enter().tavi_cache_clear()

    @property
    def retry_after(self) -> Optional[int]:
        """Seconds the server asked to wait (``Retry-After``) in the answer
        to this object's last fetch; None when it asked nothing."""
        return self._retry_after

    @property
    def last_http_code(self) -> int:
        """HTTP status of this object's last fetch; 0 when it made no
        request (an answer from the cache, or offline failures before one)."""
        return self._http_code

    # ---- Inside the lock -------------------------------------------------

    def _enter(self) -> ctypes.CDLL:
        """Makes the library this object's; with the lock held."""
        lib = self._lib
        if _process.current != self._serial:
            self._setup.install(lib)
            # Another object's entries must never answer this one, nor its
            # announced hash be sent for it.
            lib.tavi_cache_clear()
            lib.tavi_set_homepage_hash(0)
            _process.current = self._serial
        return lib

    def _call(self, lib: ctypes.CDLL, fetch: Callable[[], int]) -> int:
        """Runs one fetch, marked as this object's for cancel(), and keeps
        its HTTP status and Retry-After."""
        self._cancel_asked = False
        _process.running = self._serial
        try:
            rc = fetch()
        finally:
            _process.running = None
        self._http_code = lib.tavi_last_http_code()
        wait = lib.tavi_last_retry_after()
        self._retry_after = wait if wait >= 0 else None
        return int(rc)

    def _check(self, lib: ctypes.CDLL, rc: int) -> None:
        if rc == _OK:
            return
        message = _read.text(lib.tavi_last_error()) or ""
        if rc == 1 and self._cancel_asked and message == _CANCELLED:
            raise Cancelled(message, status=1, http_code=self._http_code,
                            retry_after=self._retry_after)
        raise for_status(rc, message, self._http_code, self._retry_after)
