# SPDX-License-Identifier: MIT
"""What a fetch returns: frozen dataclasses holding copies of every field.

One field per exported accessor, named by the accessor's suffix in snake
case (``tavi_home_basic_title`` is ``Basic.title``); a list is a tuple named
after its count accessor (``tavi_home_basics_count`` is
``len(Homepage.basics)``). ``python/FIELDS.md`` lists them all. Absent
strings are None; nothing here points into the library.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple


@dataclass(frozen=True)
class IdValue:
    """An id/value pair of the homepage's list or extent."""

    id: Optional[str]
    value: Optional[str]


@dataclass(frozen=True)
class Continue:
    """A continue-watching entry."""

    imdb: Optional[str]
    season: int
    episode: int
    value: float
    size: int
    duration: Optional[str]
    size_str: Optional[str]
    is_duration: bool
    updated: Optional[str]


@dataclass(frozen=True)
class Level30:
    """A level-30 entry: a file of a title."""

    imdb: Optional[str]
    size: int
    filename: Optional[str]


@dataclass(frozen=True)
class Spotlight:
    """A spotlight of the homepage."""

    logo: Optional[str]
    items: Optional[str]
    title: Optional[str]
    order: int


@dataclass(frozen=True)
class Rating:
    """One rating of a title: its source (e.g. "IMDb") and value."""

    source: Optional[str]
    value: float


# tavi_home_basic_field's names, lower case, and the fields they read.
_BASIC_FIELD_NAMES = {
    "imdbid": "imdb",
    "title": "title",
    "tagline": "tagline",
    "plot": "plot",
    "posterurl": "poster",
    "pictureurl": "picture",
}


@dataclass(frozen=True)
class Basic:
    """A title's basics: names, numbers, genres, directors and ratings."""

    imdb: Optional[str]
    title: Optional[str]
    id: int
    year: int
    duration: int
    is_tv: bool
    tagline: Optional[str]
    plot: Optional[str]
    poster: Optional[str]
    picture: Optional[str]
    genres: Tuple[Optional[str], ...]
    directors: Tuple[Optional[str], ...]
    ratings: Tuple[Rating, ...]

    def field(self, name: str) -> Optional[str]:
        """A string field by its catalogue name, case ignored: "imdbid",
        "title", "tagline", "plot", "posterurl", "pictureurl". None for
        other names and for an entry without IMDb id."""
        attr = _BASIC_FIELD_NAMES.get(name.lower()) if isinstance(name, str) else None
        if attr is None or self.imdb is None:
            return None
        value: Optional[str] = getattr(self, attr)
        return value


@dataclass(frozen=True)
class Membership:
    """One of the user's memberships."""

    type: int
    name: Optional[str]
    active: bool
    expiration: Optional[str]


@dataclass(frozen=True)
class Profile:
    """One of the user's profiles."""

    id: int
    name: Optional[str]
    poster: Optional[str]
    deleted: bool
    enabled: bool
    empty: bool


@dataclass(frozen=True)
class UserInfo:
    """The account the homepage belongs to (all None and empty when the
    homepage carries no user information: see ``Homepage.has_userinfo``)."""

    id: Optional[str]
    email: Optional[str]
    memberships: Tuple[Membership, ...]
    profiles: Tuple[Profile, ...]


@dataclass(frozen=True)
class HomePerson:
    """A person shown on the homepage."""

    id: int
    name: Optional[str]
    knows_for: Optional[str]
    profile_url: Optional[str]


@dataclass(frozen=True)
class HomePlaylist:
    """A playlist of a homepage collection: its name and IMDb ids."""

    name: Optional[str]
    imdb: Tuple[Optional[str], ...]


@dataclass(frozen=True)
class HomeCollection:
    """A collection shown on the homepage."""

    id: int
    name: Optional[str]
    playlists: Tuple[HomePlaylist, ...]


@dataclass(frozen=True)
class Homepage:
    """The homepage of one user profile, with its content ``hash`` and the
    verbatim ``json`` text it was read from."""

    hash: int
    json: Optional[str]
    list: Tuple[IdValue, ...]
    continues: Tuple[Continue, ...]
    level30: Tuple[Level30, ...]
    spotlight: Tuple[Spotlight, ...]
    extent: Tuple[IdValue, ...]
    basics: Tuple[Basic, ...]
    has_userinfo: bool
    user: UserInfo
    peoples: Tuple[HomePerson, ...]
    collections: Tuple[HomeCollection, ...]

    def __repr__(self) -> str:
        # The JSON text runs to megabytes; a repr names it by its length.
        n = len(self.json) if self.json is not None else 0
        return ("Homepage(hash=%d, json=<%d characters>, %d basics, %d continues, %d people, "
                "%d collections)" % (self.hash, n, len(self.basics), len(self.continues),
                                     len(self.peoples), len(self.collections)))


@dataclass(frozen=True)
class Playlist:
    """A playlist of a popular collection."""

    name: Optional[str]
    origin: Optional[str]
    logo: Optional[str]
    imdb: Tuple[Optional[str], ...]


@dataclass(frozen=True)
class Collection:
    """A popular collection."""

    id: int
    name: Optional[str]
    backdrop: Optional[str]
    cover: Optional[str]
    logo: Optional[str]
    is_auto: bool
    playlists: Tuple[Playlist, ...]


@dataclass(frozen=True)
class Picture:
    """A picture of a person (an element that was no object reads as None
    and zeros)."""

    url: Optional[str]
    lang: Optional[str]
    w: int
    h: int


@dataclass(frozen=True)
class Person:
    """The detail record of one person. ``id`` and ``gender`` are -1 when
    absent; ``popularity_permille`` is the popularity times 1000, -1 when
    absent."""

    id: int
    name: Optional[str]
    knows_for: Optional[str]
    profile_url: Optional[str]
    imdb_id: Optional[str]
    biography: Optional[str]
    birthday: Optional[str]
    deathday: Optional[str]
    homepage: Optional[str]
    place_of_birth: Optional[str]
    known_for_department: Optional[str]
    known_credits: Optional[str]
    gender: int
    popularity_permille: int
    names_translate: Tuple[Optional[str], ...]
    pictures: Tuple[Picture, ...]
    related: Tuple[Optional[str], ...]


@dataclass(frozen=True)
class PopularPerson:
    """One person of a page of popular people (id -1 and None for an element
    that was no object)."""

    id: int
    name: Optional[str]
    knows_for: Optional[str]
    profile_url: Optional[str]
    imdb_id: Optional[str]
