# SPDX-License-Identifier: MIT
"""Copying a held resource out of the library into records.

Each reader runs under the process-wide lock right after the fetch that
made the resource current, so the counts and the fields it reads belong to
one and the same document.
"""

from __future__ import annotations

import ctypes
from typing import Callable, Optional, Tuple, TypeVar

from .records import (Basic, Collection, Continue, HomeCollection, HomePerson, HomePlaylist,
                      Homepage, IdValue, Level30, Membership, Person, Picture, Playlist,
                      PopularPerson, Profile, Rating, Spotlight, UserInfo)

T = TypeVar("T")


def text(raw: Optional[bytes]) -> Optional[str]:
    """A string the library returned, decoded (bytes that are not UTF-8
    become U+FFFD); None stays None."""
    return None if raw is None else raw.decode("utf-8", "replace")


def _each(n: int, make: Callable[[int], T]) -> Tuple[T, ...]:
    return tuple(make(i) for i in range(max(n, 0)))


def homepage(lib: ctypes.CDLL) -> Homepage:
    """The held homepage."""
    L = lib

    def basic(i: int) -> Basic:
        return Basic(
            imdb=text(L.tavi_home_basic_imdb(i)),
            title=text(L.tavi_home_basic_title(i)),
            id=L.tavi_home_basic_id(i),
            year=L.tavi_home_basic_year(i),
            duration=L.tavi_home_basic_duration(i),
            is_tv=bool(L.tavi_home_basic_is_tv(i)),
            tagline=text(L.tavi_home_basic_tagline(i)),
            plot=text(L.tavi_home_basic_plot(i)),
            poster=text(L.tavi_home_basic_poster(i)),
            picture=text(L.tavi_home_basic_picture(i)),
            genres=_each(L.tavi_home_basic_genres_count(i),
                         lambda g: text(L.tavi_home_basic_genre(i, g))),
            directors=_each(L.tavi_home_basic_directors_count(i),
                            lambda d: text(L.tavi_home_basic_director(i, d))),
            ratings=_each(L.tavi_home_basic_ratings_count(i),
                          lambda r: Rating(source=text(L.tavi_home_basic_rating_source(i, r)),
                                           value=L.tavi_home_basic_rating_value(i, r))),
        )

    def collection(i: int) -> HomeCollection:
        return HomeCollection(
            id=L.tavi_home_collection_id(i),
            name=text(L.tavi_home_collection_name(i)),
            playlists=_each(
                L.tavi_home_collection_playlists_count(i),
                lambda p: HomePlaylist(
                    name=text(L.tavi_home_collection_playlist_name(i, p)),
                    imdb=_each(L.tavi_home_collection_playlist_imdb_count(i, p),
                               lambda k: text(L.tavi_home_collection_playlist_imdb(i, p, k))))),
        )

    user = UserInfo(
        id=text(L.tavi_home_user_id()),
        email=text(L.tavi_home_user_email()),
        memberships=_each(L.tavi_home_user_memberships_count(), lambda i: Membership(
            type=L.tavi_home_user_membership_type(i),
            name=text(L.tavi_home_user_membership_name(i)),
            active=bool(L.tavi_home_user_membership_active(i)),
            expiration=text(L.tavi_home_user_membership_expiration(i)))),
        profiles=_each(L.tavi_home_user_profiles_count(), lambda i: Profile(
            id=L.tavi_home_user_profile_id(i),
            name=text(L.tavi_home_user_profile_name(i)),
            poster=text(L.tavi_home_user_profile_poster(i)),
            deleted=bool(L.tavi_home_user_profile_deleted(i)),
            enabled=bool(L.tavi_home_user_profile_enabled(i)),
            empty=bool(L.tavi_home_user_profile_empty(i)))),
    )
    return Homepage(
        hash=L.tavi_homepage_hash(),
        json=text(L.tavi_home_json()),
        list=_each(L.tavi_home_list_count(), lambda i: IdValue(
            id=text(L.tavi_home_list_id(i)), value=text(L.tavi_home_list_value(i)))),
        continues=_each(L.tavi_home_continues_count(), lambda i: Continue(
            imdb=text(L.tavi_home_continue_imdb(i)),
            season=L.tavi_home_continue_season(i),
            episode=L.tavi_home_continue_episode(i),
            value=L.tavi_home_continue_value(i),
            size=L.tavi_home_continue_size(i),
            duration=text(L.tavi_home_continue_duration(i)),
            size_str=text(L.tavi_home_continue_size_str(i)),
            is_duration=bool(L.tavi_home_continue_is_duration(i)),
            updated=text(L.tavi_home_continue_updated(i)))),
        level30=_each(L.tavi_home_level30_count(), lambda i: Level30(
            imdb=text(L.tavi_home_level30_imdb(i)),
            size=L.tavi_home_level30_size(i),
            filename=text(L.tavi_home_level30_filename(i)))),
        spotlight=_each(L.tavi_home_spotlight_count(), lambda i: Spotlight(
            logo=text(L.tavi_home_spotlight_logo(i)),
            items=text(L.tavi_home_spotlight_items(i)),
            title=text(L.tavi_home_spotlight_title(i)),
            order=L.tavi_home_spotlight_order(i))),
        extent=_each(L.tavi_home_extent_count(), lambda i: IdValue(
            id=text(L.tavi_home_extent_id(i)), value=text(L.tavi_home_extent_value(i)))),
        basics=_each(L.tavi_home_basics_count(), basic),
        has_userinfo=bool(L.tavi_home_has_userinfo()),
        user=user,
        peoples=_each(L.tavi_home_peoples_count(), lambda i: HomePerson(
            id=L.tavi_home_people_id(i),
            name=text(L.tavi_home_people_name(i)),
            knows_for=text(L.tavi_home_people_knowsfor(i)),
            profile_url=text(L.tavi_home_people_profileurl(i)))),
        collections=_each(L.tavi_home_collections_count(), collection),
    )


def collections(lib: ctypes.CDLL) -> Tuple[Collection, ...]:
    """The held popular collections."""
    L = lib

    def playlist(i: int, p: int) -> Playlist:
        return Playlist(
            name=text(L.tavi_collection_playlist_name(i, p)),
            origin=text(L.tavi_collection_playlist_origin(i, p)),
            logo=text(L.tavi_collection_playlist_logo(i, p)),
            imdb=_each(L.tavi_collection_playlist_imdb_count(i, p),
                       lambda k: text(L.tavi_collection_playlist_imdb(i, p, k))))

    return _each(L.tavi_collection_count(), lambda i: Collection(
        id=L.tavi_collection_id(i),
        name=text(L.tavi_collection_name(i)),
        backdrop=text(L.tavi_collection_backdrop(i)),
        cover=text(L.tavi_collection_cover(i)),
        logo=text(L.tavi_collection_logo(i)),
        is_auto=bool(L.tavi_collection_is_auto(i) == 1),
        playlists=_each(L.tavi_collection_playlists_count(i), lambda p: playlist(i, p))))


def person(lib: ctypes.CDLL) -> Person:
    """The held person."""
    L = lib
    return Person(
        id=L.tavi_people_id(),
        name=text(L.tavi_people_name()),
        knows_for=text(L.tavi_people_knowsfor()),
        profile_url=text(L.tavi_people_profileurl()),
        imdb_id=text(L.tavi_people_imdbid()),
        biography=text(L.tavi_people_biography()),
        birthday=text(L.tavi_people_birthday()),
        deathday=text(L.tavi_people_deathday()),
        homepage=text(L.tavi_people_homepage()),
        place_of_birth=text(L.tavi_people_placeofbirth()),
        known_for_department=text(L.tavi_people_knownfor_department()),
        known_credits=text(L.tavi_people_knowncredits()),
        gender=L.tavi_people_gender(),
        popularity_permille=L.tavi_people_popularity_permille(),
        names_translate=_each(L.tavi_people_names_translate_count(),
                              lambda i: text(L.tavi_people_names_translate(i))),
        pictures=_each(L.tavi_people_pictures_count(), lambda i: Picture(
            url=text(L.tavi_people_picture_url(i)),
            lang=text(L.tavi_people_picture_lang(i)),
            w=L.tavi_people_picture_w(i),
            h=L.tavi_people_picture_h(i))),
        related=_each(L.tavi_people_related_count(), lambda i: text(L.tavi_people_related(i))),
    )


def popular(lib: ctypes.CDLL) -> Tuple[PopularPerson, ...]:
    """The held page of popular people."""
    L = lib
    return _each(L.tavi_people_pop_count(), lambda i: PopularPerson(
        id=L.tavi_people_pop_id(i),
        name=text(L.tavi_people_pop_name(i)),
        knows_for=text(L.tavi_people_pop_knowsfor(i)),
        profile_url=text(L.tavi_people_pop_profileurl(i)),
        imdb_id=text(L.tavi_people_pop_imdbid(i))))
