#!/bin/sh
# SPDX-License-Identifier: MIT
# The installed tree as a consumer meets it: a non-sanitized release build
# installed with `make install PREFIX=/usr DESTDIR=...`, then checked from the
# staged tree alone (no source or build directory on any search path).
#
# Usage: consumer_test.sh STAGE SOURCE_DIR WORK_DIR
#   install   release build and stripped install into WORK_DIR/stage (prefix
#             /usr), and the same build installed under WORK_DIR/private
#   layout    SONAME chain, exported symbols, stripping, headers alone, .pc files
#             and their exact output, one man page per exported function
#   tool      the installed tavi offline with no --corpus (also moved), and over
#             HTTP against the installed tavi-mock-catalogue
#   examples  each example built by pkg-config, find_package or the archive, run
#   meson     the CMake package read by Meson's cmake method: no warning, a run
#   python    the Python package: staged files and recorded paths, its tests
#             against the staged tree, and a --prefix install used as is
#   package   make package: .deb contents and control fields, lintian, the
#             symbols file through dpkg-shlibdeps, a second build's same bytes
#   man       the manual pages render without a warning; every exported
#             function has its page
# TAVI_JOBS sets the build's parallelism (make test passes its JOBS).
set -eu

STAGE=$1
SRC=$(cd "$2" && pwd)
WORK=$3
BUILD=$WORK/build
DEST=$WORK/stage
PREFIX=$DEST/usr
PRIVATE=$WORK/private
JOBS=${TAVI_JOBS:-2}
SO=libtarnix-lumevo-quorel-catalogue-client.so
PC=tarnix-lumevo-quorel-catalogue-client

# Run from inside `make test`: the outer make's flags must not steer ours.
unset MAKEFLAGS MFLAGS MAKELEVEL
# The mock server is on 127.0.0.1; a proxy from the environment must not matter.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
# Nor may a TAVI_HOST turn the offline runs into runs over HTTP.
unset TAVI_HOST
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
ok() { echo "ok: $*"; }
contains() { case "$1" in *"$2"*) return 0 ;; *) return 1 ;; esac; }

libdir() {
    d=$(dirname "$(find "$PREFIX/lib" -name "$SO.1" | head -n 1)")
    [ -d "$d" ] || fail "no $SO.1 under $PREFIX/lib"
    echo "$d"
}

stage_install() {
    rm -rf "$DEST"
    make -C "$SRC" install RELEASE_DIR="$BUILD" PREFIX=/usr DESTDIR="$DEST" JOBS="$JOBS"
    [ -x "$PREFIX/bin/tavi" ] || fail "tavi not installed"
    ok "installed into $DEST"
    rm -rf "$PRIVATE"
    cmake --install "$BUILD" --prefix "$PRIVATE" --strip >/dev/null
    [ -x "$PRIVATE/bin/tavi" ] || fail "tavi not installed under $PRIVATE"
    ok "installed under $PRIVATE"
}

stage_layout() {
    LIB=$(libdir)
    # The chain: development name -> SONAME -> the real file.
    [ "$(readlink "$LIB/$SO")" = "$SO.1" ] || fail "$SO does not link to $SO.1"
    [ "$(readlink "$LIB/$SO.1")" = "$SO.1.1.0" ] || fail "$SO.1 does not link to $SO.1.1.0"
    [ -f "$LIB/$SO.1.1.0" ] && [ ! -L "$LIB/$SO.1.1.0" ] || fail "$SO.1.1.0 is not a file"
    soname=$(readelf -d "$LIB/$SO.1.1.0" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "$SO.1" ] || fail "SONAME is '$soname'"
    ok "SONAME $soname, chain $SO -> $SO.1 -> $SO.1.1.0"

    # Exported: tavi_* at TAVI_1.0 and the version node, nothing else.
    syms=$(nm -D --defined-only "$LIB/$SO.1.1.0" | awk '{print $3}')
    [ -n "$syms" ] || fail "no exported symbols"
    stray=$(printf '%s\n' "$syms" | grep -v -e '^tavi_[a-z0-9_]*@@TAVI_1\.[01]$' -e '^TAVI_1\.[01]$' || true)
    [ -z "$stray" ] || fail "exported besides tavi_*: $stray"
    ok "$(printf '%s\n' "$syms" | grep -c '^tavi_') tavi_* symbols, no tarnix_* or C++ symbols"

    for f in "$LIB/$SO.1.1.0" "$PREFIX/bin/tavi"; do
        readelf -S "$f" | grep -q '\.symtab' && fail "$f is not stripped"
    done
    runpath=$(readelf -d "$PREFIX/bin/tavi" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
    [ "$runpath" = "\$ORIGIN/../${LIB#"$PREFIX/"}" ] || fail "tavi RUNPATH is '$runpath'"
    ok "stripped; tavi RUNPATH $runpath"

    # Nothing installed may point back into the build tree, and no text file
    # (.pc, CMake, scripts) into the source tree.
    leaks=$(grep -rlF "$BUILD" "$DEST" || true)$(grep -rlIF "$SRC/" "$DEST" || true)
    [ -z "$leaks" ] || fail "build or source paths in: $leaks"
    ok "no build-tree paths in the installed files"

    # Each header compiles on its own, as C and as C++, from the prefix alone.
    for h in "$PREFIX"/include/*.h; do
        name=$(basename "$h")
        printf '#include <%s>\nint one_header_probe;\n' "$name" >"$WORK/one.c"
        cc -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$PREFIX/include" "$WORK/one.c" ||
            fail "$name does not compile alone as C"
        c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ -I"$PREFIX/include" "$WORK/one.c" ||
            fail "$name does not compile alone as C++"
    done
    ok "headers self-contained: $(ls "$PREFIX/include" | tr '\n' ' ')"

    # The installed headers' version macros name the installed library.
    cat >"$WORK/version.c" <<'EOF2'
#include <stdio.h>
#include <string.h>
#include <tavi.h>
int main(void) {
    printf("%s %d.%d.%d\n", tavi_version(), TAVI_VERSION_MAJOR, TAVI_VERSION_MINOR,
           TAVI_VERSION_PATCH);
    return strcmp(tavi_version(), TAVI_VERSION_STRING) != 0;
}
EOF2
    cc -I"$PREFIX/include" "$WORK/version.c" -L"$LIB" -ltarnix-lumevo-quorel-catalogue-client \
        -Wl,-rpath,"$LIB" -o "$WORK/version" || fail "version probe does not build"
    v=$("$WORK/version") || fail "TAVI_VERSION_STRING differs from tavi_version(): $v"
    [ "$v" = "1.1.0 1.1.0" ] || fail "version: $v"
    ok "installed macros and library agree: $v"

    export PKG_CONFIG_PATH="$LIB/pkgconfig"
    for p in $PC tavi tarnix-http; do
        pkg-config --validate "$p" || fail "$p.pc does not validate"
        [ "$(pkg-config --modversion "$p")" = 1.1.0 ] || fail "$p.pc version"
    done
    [ "$(readlink "$LIB/pkgconfig/tavi.pc")" = "$PC.pc" ] || fail "tavi.pc is not a link to $PC.pc"
    libs=$(pkg-config --static --libs tarnix-http)
    for want in -ltarnix-http -lcurl -lpthread -lstdc++; do
        contains "$libs" "$want" || fail "tarnix-http --static lacks $want: $libs"
    done
    ok "pkg-config files valid, tavi.pc links to $PC.pc; tarnix-http --static: $libs"

    # The exact flags: under /usr no system directory (-I/usr/include would
    # break #include_next in C++ headers), under a private prefix its own.
    words() { echo $*; }
    for p in tavi $PC; do
        got=$(words $(pkg-config --cflags --libs $p))
        [ "$got" = "-ltarnix-lumevo-quorel-catalogue-client" ] || fail "$p under /usr: '$got'"
    done
    got=$(words $(pkg-config --cflags --libs tarnix-http))
    [ "$got" = "-ltarnix-http" ] || fail "tarnix-http under /usr: '$got'"
    PLIB=$PRIVATE/${LIB#"$PREFIX/"}
    got=$(words $(PKG_CONFIG_PATH="$PLIB/pkgconfig" pkg-config --cflags --libs tavi))
    [ "$got" = "-I$PRIVATE/include -L$PLIB -ltarnix-lumevo-quorel-catalogue-client" ] ||
        fail "tavi under $PRIVATE: '$got'"
    ok "pkg-config --cflags --libs: '-ltarnix-lumevo-quorel-catalogue-client' under /usr, '$got' under $PRIVATE"

    # man NAME opens tavi(3) for every exported function.
    n=0
    for name in $(grep '^tavi_' "$SRC/man/tavi.3.links"); do
        page=$(MANPATH="$PREFIX/share/man" man -w "$name" 2>&1) || fail "man $name: $page"
        [ "$page" = "$PREFIX/share/man/man3/tavi.3.gz" ] || fail "man $name opens $page"
        n=$((n + 1))
    done
    out=$(MANPATH="$PREFIX/share/man" MANWIDTH=80 man -P cat tavi_get_homepage 2>&1)
    contains "$out" "TAVI(3)" && contains "$out" "tavi_get_homepage(" || fail "man tavi_get_homepage: $out"
    ok "man NAME opens tavi(3) for all $n function names"
}

MOCK_PID=
trap '[ -n "$MOCK_PID" ] && kill "$MOCK_PID" 2>/dev/null; true' EXIT

# Starts the installed mock server on a free port; sets MOCK_PID and MOCK_PORT.
start_mock() {
    "$PREFIX/bin/tavi-mock-catalogue" --corpus "$PREFIX/share/tavi/corpus" --port 0 \
        --max-requests "$1" --timeout 60 >"$WORK/mock.out" 2>"$WORK/mock.err" &
    MOCK_PID=$!
    i=0
    while ! grep -q '^listening on' "$WORK/mock.out" 2>/dev/null; do
        i=$((i + 1))
        [ $i -le 100 ] || fail "mock server did not start: $(cat "$WORK/mock.err")"
        sleep 0.1
    done
    MOCK_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/mock.out")
}

stage_tool() {
    [ "$("$PREFIX/bin/tavi" --version)" = "tavi 1.1.0" ] || fail "tavi --version"
    out=$("$PREFIX/bin/tavi" person nm0000138) || fail "installed tavi offline: $out"
    contains "$out" "Leonardo DiCaprio" || fail "installed tavi person: $out"
    ok "installed tavi runs offline with no --corpus"

    # Moved elsewhere and started through a symlink on PATH: it still finds
    # its own lib/ and share/ beside its bin/.
    rm -rf "$WORK/moved" && mkdir -p "$WORK/moved" "$WORK/path"
    cp -a "$PREFIX" "$WORK/moved/"
    ln -sf "$WORK/moved/usr/bin/tavi" "$WORK/path/tavi"
    out=$(PATH="$WORK/path:$PATH" tavi --json homepage --user demo) || fail "moved tavi: $out"
    contains "$out" '"hash": 1375768640' || contains "$out" '"hash":1375768640' ||
        fail "moved tavi homepage: $out"
    ok "a moved tree's tavi, started by a PATH symlink, finds its corpus"

    start_mock 1
    out=$("$PREFIX/bin/tavi" --host "http://127.0.0.1:$MOCK_PORT" collections) ||
        fail "tavi over HTTP: $out"
    wait "$MOCK_PID" || true
    MOCK_PID=
    contains "$out" "Christopher Nolan" || fail "tavi over HTTP: $out"
    ok "installed tavi over HTTP against the installed tavi-mock-catalogue"

    # bash completion where bash-completion looks for it, and it loads.
    comp=$PREFIX/share/bash-completion/completions/tavi
    [ -f "$comp" ] || fail "no bash completion at $comp"
    bash --norc -c ". \"$comp\" && complete -p tavi" >/dev/null || fail "$comp does not load"
    ok "bash completion installed as share/bash-completion/completions/tavi"
}

stage_examples() {
    LIB=$(libdir)
    CORPUS=$PREFIX/share/tavi/corpus
    EX=$WORK/examples
    rm -rf "$EX" && cp -r "$SRC/examples" "$EX"

    # The .pc files name /usr: no RUNPATH for a system directory, one for a
    # private prefix's.
    cmds=$(PKG_CONFIG_PATH="$LIB/pkgconfig" make -s -n -C "$EX")
    contains "$cmds" "rpath" && fail "examples under /usr get a RUNPATH: $cmds"
    PLIB=$PRIVATE/${LIB#"$PREFIX/"}
    cmds=$(PKG_CONFIG_PATH="$PLIB/pkgconfig" make -s -n -C "$EX" popular_collections)
    contains "$cmds" "-Wl,-rpath,$PLIB " || contains "$cmds" "-Wl,-rpath,$PLIB" ||
        fail "examples under $PRIVATE get no RUNPATH to $PLIB: $cmds"
    ok "the examples' Makefile: RUNPATH only for a directory outside the system's"

    # pkg-config: the shared library, and the archive through --static; the
    # staged /usr tree read through its sysroot.
    PKG_CONFIG_PATH="$LIB/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$DEST" \
        make -C "$EX" CFLAGS="-O2 -Wall -Wextra -Werror"
    out=$("$EX/popular_collections" "$CORPUS") || fail "popular_collections: $out"
    contains "$out" "Christopher Nolan" || fail "popular_collections: $out"
    ok "popular_collections (pkg-config) lists the collections"
    out=$("$EX/own_transport" "$CORPUS" nm0000138) || fail "own_transport: $out"
    contains "$out" "Leonardo DiCaprio" || fail "own_transport: $out"
    ok "own_transport (pkg-config --static tarnix-http) answers through its transport"
    # cancel_after against a host that takes the request and never answers.
    SILENT_LOG=$WORK/silent.port
    python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(30)' >"$SILENT_LOG" &
    SILENT_PID=$!
    for _ in $(seq 50); do [ -s "$SILENT_LOG" ] && break; sleep 0.1; done
    rc=0
    out=$("$EX/cancel_after" "http://127.0.0.1:$(cat "$SILENT_LOG")" 300 2>&1) || rc=$?
    kill "$SILENT_PID" 2>/dev/null || true
    wait "$SILENT_PID" 2>/dev/null || true
    [ "$rc" = 1 ] || fail "cancel_after: status $rc: $out"
    contains "$out" "transport: transport: cancelled" || fail "cancel_after: $out"
    ok "cancel_after (pkg-config) cancels a fetch the host never answers"
    ldd "$EX/popular_collections" | grep -q "$LIB/.*$SO.1\|$PREFIX.*$SO.1" ||
        fail "popular_collections does not load the staged library"

    # find_package: every example, the archive through tavi::tarnix_http.
    cmake -S "$EX" -B "$EX/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$PREFIX" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
    cmake --build "$EX/build" -j "$JOBS"
    out=$("$EX/build/homepage_hash" "$CORPUS" demo) || fail "homepage_hash: $out"
    contains "$out" "unchanged" || fail "homepage_hash: $out"
    ok "homepage_hash (find_package) completes the content-hash round trip"
    "$EX/build/own_transport" "$CORPUS" >/dev/null || fail "own_transport via tavi::tarnix_http"
    "$EX/build/popular_collections" "$CORPUS" >/dev/null || fail "popular_collections via tavi::client"
    [ -x "$EX/build/cancel_after" ] || fail "cancel_after via tavi::client"
    ok "all four build through the CMake package, three run"

    # A C-only project links with the C driver: the archive's target must
    # still bring the C++ runtime along.
    mkdir -p "$EX/c-only"
    cp "$EX/own_transport.c" "$EX/c-only/"
    cat >"$EX/c-only/CMakeLists.txt" <<'EOF2'
cmake_minimum_required(VERSION 3.16)
project(c_only LANGUAGES C)
find_package(tavi 1.0 CONFIG REQUIRED)
add_executable(own_transport own_transport.c)
target_link_libraries(own_transport PRIVATE tavi::client tavi::tarnix_http)
EOF2
    cmake -S "$EX/c-only" -B "$EX/c-only/build" -DCMAKE_PREFIX_PATH="$PREFIX"
    cmake --build "$EX/c-only/build"
    "$EX/c-only/build/own_transport" "$CORPUS" >/dev/null || fail "own_transport from a C-only project"
    ok "a C-only CMake project links the archive through tavi::tarnix_http"

    # The 1.x package does not answer a request for 2.0 (SameMajorVersion).
    mkdir -p "$EX/v2"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(v2 LANGUAGES C)\nfind_package(tavi 2.0 CONFIG QUIET)\nif(tavi_FOUND)\n  message(FATAL_ERROR "tavi 2.0 accepted from a 1.x package")\nendif()\n' \
        >"$EX/v2/CMakeLists.txt"
    cmake -S "$EX/v2" -B "$EX/v2/build" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null ||
        fail "find_package(tavi 2.0) found the 1.x package"
    ok "find_package(tavi 2.0) does not take the 1.x package"
}

# Meson's cmake method reads the installed targets by itself; a target
# naming something only the build had (simdjson::simdjson, a bare stdc++)
# makes it warn. A C project builds and runs both programs.
stage_meson() {
    LIB=$(libdir)
    M=$WORK/meson
    rm -rf "$M" && mkdir -p "$M"
    cp "$SRC/examples/popular_collections.c" "$SRC/examples/own_transport.c" "$M/"
    cat >"$M/meson.build" <<'EOF2'
project('tavi_meson', 'c')
client = dependency('tavi', method : 'cmake', modules : ['tavi::client'])
http = dependency('tavi', method : 'cmake', modules : ['tavi::client', 'tavi::tarnix_http'])
executable('popular_collections', 'popular_collections.c', dependencies : client)
executable('own_transport', 'own_transport.c', dependencies : http)
EOF2
    out=$(CMAKE_PREFIX_PATH="$PREFIX" meson setup "$M/build" "$M" 2>&1) || fail "meson setup: $out"
    contains "$out" "WARNING" && fail "meson warns: $(printf '%s\n' "$out" | grep WARNING)"
    contains "$out" "Run-time dependency tavi (modules: tavi::client) found: YES 1.1.0" ||
        fail "meson did not find tavi::client: $out"
    ninja -C "$M/build" >/dev/null || fail "ninja"
    CORPUS=$PREFIX/share/tavi/corpus
    out=$(LD_LIBRARY_PATH="$LIB" "$M/build/popular_collections" "$CORPUS") || fail "meson popular_collections: $out"
    contains "$out" "Christopher Nolan" || fail "meson popular_collections: $out"
    out=$(LD_LIBRARY_PATH="$LIB" "$M/build/own_transport" "$CORPUS" nm0000138) || fail "meson own_transport: $out"
    contains "$out" "Leonardo DiCaprio" || fail "meson own_transport: $out"
    ok "Meson's cmake method finds tavi::client and tavi::tarnix_http without a warning; both run"
}

# Debian's interpreter, which Debian's python3-pytest serves.
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

# The package's tests with tavi imported from SITE alone: package_tests SITE
# LIBRARY CORPUS.
package_tests() {
    PYTHONPATH=$1 TAVI_TEST_PACKAGE_DIR=$1 TAVI_TEST_LIBRARY=$2 TAVI_TEST_CORPUS=$3 \
        PYTHONDONTWRITEBYTECODE=1 "$PY" -m pytest -q -p no:cacheprovider "$SRC/python/tests"
}

stage_python() {
    LIB=$(libdir)
    SITE=$PREFIX/lib/python3/dist-packages
    for f in __init__.py catalogue.py records.py py.typed _config.py; do
        [ -f "$SITE/tavi/$f" ] || fail "tavi/$f not installed in $SITE"
    done
    [ -z "$(find "$SITE" -name '*.pyc')" ] || fail "byte code installed"
    # Recorded as the final place, not the staging directory.
    libdir_rel=${LIB#"$PREFIX"}
    grep -qx "LIBRARY: Optional\[str\] = \"/usr$libdir_rel/$SO.1\"" "$SITE/tavi/_config.py" &&
        grep -qx 'PREFIX: Optional\[str\] = "/usr"' "$SITE/tavi/_config.py" ||
        fail "recorded paths: $(cat "$SITE/tavi/_config.py")"
    ok "package staged in $SITE, recording /usr$libdir_rel/$SO.1 and /usr"

    package_tests "$SITE" "$LIB/$SO.1" "$PREFIX/share/tavi/corpus" || fail "package tests on the staged tree"
    ok "the package's tests pass against the staged tree"

    # Installed under a prefix of its own, the package finds the library and
    # the corpus by the paths it recorded: no path given anywhere.
    P2=$WORK/pyprefix
    rm -rf "$P2"
    for c in runtime tools python; do
        cmake --install "$BUILD" --prefix "$P2" --component $c >"$WORK/pyinstall.out" ||
            fail "install --component $c"
    done
    grep -q "PYTHONPATH=$P2/lib/python3/dist-packages" "$WORK/pyinstall.out" ||
        fail "install does not name the PYTHONPATH: $(cat "$WORK/pyinstall.out")"
    out=$(cd "$WORK" && PYTHONPATH=$P2/lib/python3/dist-packages "$PY" -c \
        'import tavi; print(tavi.Catalogue.offline().popular())') || fail "installed package: $out"
    contains "$out" "Leonardo DiCaprio" || fail "installed package: $out"
    out=$(cd "$WORK" && PYTHONPATH=$P2/lib/python3/dist-packages "$PY" \
        "$SRC/examples/python/popular_people.py") || fail "popular_people.py: $out"
    contains "$out" "Zendaya" || fail "popular_people.py: $out"
    out=$(cd "$WORK" && PYTHONPATH=$P2/lib/python3/dist-packages "$PY" \
        "$SRC/examples/python/homepage_poller.py" --rounds 2 --every 0) || fail "homepage_poller.py: $out"
    contains "$out" "round 2: unchanged" || fail "homepage_poller.py: $out"
    ok "a --prefix install runs the examples with PYTHONPATH alone"
}

deb_field() { dpkg-deb --field "$1" "$2"; }

# The Version of one of our packages, by name; empty for another's.
our_version() {
    for d in "$RT" "$DEV" "$TOOLS"; do
        [ "$(deb_field "$d" Package)" = "$1" ] && deb_field "$d" Version && return
    done
    true
}

stage_package() {
    rm -rf "$BUILD/packages"
    make -C "$SRC" package RELEASE_DIR="$BUILD" JOBS="$JOBS"
    P=$BUILD/packages
    V=1.1.0-1
    RT=$P/libtarnix-lumevo-quorel-catalogue-client1_${V}_amd64.deb
    DEV=$P/libtarnix-lumevo-quorel-catalogue-client-dev_${V}_amd64.deb
    TOOLS=$P/tavi_${V}_amd64.deb
    PYDEB=$P/python3-tavi_${V}_all.deb
    for d in "$RT" "$DEV" "$TOOLS" "$PYDEB"; do [ -f "$d" ] || fail "no $(basename "$d"): $(ls "$P")"; done
    RTPKG=$(deb_field "$RT" Package)

    # Runtime: the SONAME file and its link, and what the library links.
    c=$(dpkg-deb --contents "$RT")
    contains "$c" "$SO.1.1.0" && contains "$c" "$SO.1 -> $SO.1.1.0" || fail "runtime contents: $c"
    contains "$c" "./usr/include" && fail "headers in the runtime package"
    contains "$c" "$SO -> " && fail "development link in the runtime package"
    dep=$(deb_field "$RT" Depends)
    for want in libc6 libcurl4 libsimdjson zlib1g libstdc++6; do
        contains "$dep" "$want" || fail "runtime Depends lacks $want: $dep"
    done
    contains "$(dpkg-deb --info "$RT" shlibs)" \
        "libtarnix-lumevo-quorel-catalogue-client 1 libtarnix-lumevo-quorel-catalogue-client1 (>= 1.1.0)" ||
        fail "runtime shlibs"
    # ldconfig runs through the trigger; no maintainer scripts at all.
    [ "$(dpkg-deb --info "$RT" triggers)" = "activate-noawait ldconfig" ] || fail "runtime triggers"
    for d in "$RT" "$DEV" "$TOOLS" "$PYDEB"; do
        for script in preinst postinst prerm postrm; do
            dpkg-deb --info "$d" "$script" >/dev/null 2>&1 && fail "$(basename "$d") has a $script"
        done
    done
    ok "runtime package: Depends $dep; ldconfig by trigger, no maintainer scripts"

    c=$(dpkg-deb --contents "$DEV")
    for want in "./usr/include/tavi.h" "./usr/include/tavi_version.h" "libtarnix-http.a" \
        "$SO -> $SO.1" "pkgconfig/$PC.pc" "pkgconfig/tarnix-http.pc" "pkgconfig/tavi.pc -> $PC.pc" \
        "cmake/tavi/tavi-config.cmake" "cmake/tavi/tavi-config-version.cmake" "man3/tavi.3.gz" \
        "man3/tavi_get_homepage.3.gz" "doc/libtarnix-lumevo-quorel-catalogue-client-dev/README.md.gz" \
        "doc/libtarnix-lumevo-quorel-catalogue-client-dev/examples/popular_collections.c" \
        "doc/libtarnix-lumevo-quorel-catalogue-client-dev/examples/Makefile"; do
        contains "$c" "$want" || fail "dev package lacks $want"
    done
    pages=$(printf '%s\n' "$c" | grep -c 'man3/tavi_[a-z0-9_]*\.3\.gz$')
    [ "$pages" = "$(grep -c '^tavi_' "$SRC/man/tavi.3.links")" ] || fail "dev package: $pages function pages"
    ok "dev package: headers, archive, pkg-config, CMake package, tavi(3) and $pages function pages, examples"

    c=$(dpkg-deb --contents "$TOOLS")
    for want in "./usr/bin/tavi" "./usr/bin/tavi-mock-catalogue" \
        "./usr/share/tavi/corpus/homepage.auth-profile0.zlib" "man1/tavi.1.gz" \
        "man1/tavi-mock-catalogue.1.gz" "doc/tavi/README.md.gz"; do
        contains "$c" "$want" || fail "tools package lacks $want"
    done
    contains "$(deb_field "$TOOLS" Depends)" "python3" || fail "tools Depends lacks python3"

    # The fields against each other: one version; every dependency of the
    # library's packages on one another names exactly that package's version;
    # python3-tavi (Architecture: all) names the floor 1.1.0 of the runtime
    # and the corpus's package instead, so a binary-only rebuild of them
    # keeps it installable. Multi-Arch: same on the runtime and -dev packages
    # (the tool is not co-installable, the Python package any architecture).
    for d in "$RT" "$DEV" "$TOOLS" "$PYDEB"; do
        b=$(basename "$d")
        [ "$(deb_field "$d" Version)" = "$V" ] || fail "$b version $(deb_field "$d" Version)"
        [ "$(deb_field "$d" Source)" = "$PC" ] || fail "$b Source"
        [ -n "$(deb_field "$d" Homepage)" ] || fail "$b has no Homepage"
        pkg=$(deb_field "$d" Package)
        ours=""
        for item in $(deb_field "$d" Depends | tr -d ' ' | tr ',|' '  '); do
            name=${item%%(*}
            want=$(our_version "$name")
            [ -n "$want" ] || continue
            if [ "$d" = "$PYDEB" ]; then
                [ "$item" = "$name(>=1.1.0)" ] || fail "$b: '$item' is not $name (>= 1.1.0)"
            else
                [ "$item" = "$name(=$want)" ] || fail "$b: '$item' does not name $name's version $want"
            fi
            ours="$ours $name"
        done
        case $pkg in
            "$RTPKG") expect="" ;;
            python3-tavi) expect=" $RTPKG tavi" ;;
            *) expect=" $RTPKG" ;;
        esac
        [ "$ours" = "$expect" ] || fail "$b depends on our packages '$ours', not '$expect'"
        if [ "$d" = "$TOOLS" ] || [ "$d" = "$PYDEB" ]; then
            case $(deb_field "$d" Multi-Arch) in "" | no) ;; *) fail "$b Multi-Arch" ;; esac
        else
            [ "$(deb_field "$d" Multi-Arch)" = same ] || fail "$b is not Multi-Arch: same"
        fi
        c=$(dpkg-deb --contents "$d")
        for f in copyright changelog.gz changelog.Debian.gz; do
            contains "$c" "./usr/share/doc/$pkg/$f" || fail "$b has no $f"
        done
        rm -rf "$WORK/x" && dpkg-deb --extract "$d" "$WORK/x"
        head -n 1 "$WORK/x/usr/share/doc/$pkg/copyright" |
            grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            fail "$b: copyright is not machine-readable"
        zcat "$WORK/x/usr/share/doc/$pkg/changelog.Debian.gz" | head -n 1 | grep -qF "$PC ($V)" ||
            fail "$b: changelog.Debian does not start at $V"
    done
    ok "all four at $V; the library's three name it exactly, python3-tavi the floor 1.1.0; Multi-Arch: same for runtime and -dev; DEP-5 copyright and changelogs"

    # The Python package: its modules, the examples, Python >= 3.8.
    c=$(dpkg-deb --contents "$PYDEB")
    for want in "./usr/lib/python3/dist-packages/tavi/__init__.py" \
        "./usr/lib/python3/dist-packages/tavi/py.typed" "./usr/lib/python3/dist-packages/tavi/_config.py" \
        "doc/python3-tavi/README.md.gz" "doc/python3-tavi/examples/homepage_poller.py"; do
        contains "$c" "$want" || fail "python3-tavi lacks $want"
    done
    contains "$(dpkg-deb --contents "$DEV")" "examples/python" && fail "Python examples in the dev package"
    dep=$(deb_field "$PYDEB" Depends)
    contains "$dep" "python3 (>= 3.8)" || fail "python3-tavi Depends lacks python3 (>= 3.8): $dep"
    [ "$(deb_field "$PYDEB" Architecture)" = all ] || fail "python3-tavi is not Architecture: all"
    ok "python3-tavi: Depends $dep"

    # Its tests against the three packages' contents, unpacked.
    X=$WORK/debroot
    rm -rf "$X" && mkdir -p "$X"
    for d in "$RT" "$TOOLS" "$PYDEB"; do dpkg-deb -x "$d" "$X"; done
    XLIB=$(dirname "$(find "$X/usr/lib" -name "$SO.1" | head -n 1)")
    grep -qx "LIBRARY: Optional\\[str\\] = \"${XLIB#"$X"}/$SO.1\"" \
        "$X/usr/lib/python3/dist-packages/tavi/_config.py" ||
        fail "python3-tavi records: $(cat "$X/usr/lib/python3/dist-packages/tavi/_config.py")"
    package_tests "$X/usr/lib/python3/dist-packages" "$XLIB/$SO.1" "$X/usr/share/tavi/corpus" ||
        fail "package tests on the .deb contents"
    ok "the Python package's tests pass on the unpacked .deb contents"

    # lintian as a Debian maintainer runs it: no error, no warning. The info
    # tags that stay are printed.
    tags=$(lintian --pedantic --display-info --tag-display-limit 0 "$RT" "$DEV" "$TOOLS" "$PYDEB" 2>&1 |
        grep -v 'running with root privileges' || true)
    bad=$(printf '%s\n' "$tags" | grep -E '^[EW]: ' || true)
    [ -z "$bad" ] || fail "lintian: $bad"
    ok "lintian --pedantic: no errors or warnings; info: $(printf '%s\n' "$tags" | grep -c '^[IPX]: ' || true)"
    printf '%s\n' "$tags" | grep -E '^[IPX]: ' || true

    # The symbols file through dpkg-shlibdeps: a program using only TAVI_1.0
    # functions depends on the runtime >= 1.0.0, one that uses a TAVI_1.1
    # function (tavi_set_threads) on >= 1.1.0.
    S=$WORK/shlibdeps
    rm -rf "$S" && mkdir -p "$S/debian/app/usr/bin"
    dpkg-deb --raw-extract "$RT" "$S/debian/$RTPKG"
    : >"$S/debian/control"
    printf '#include <stdio.h>\n#include <tavi.h>\nint main(void) { puts(tavi_version()); return 0; }\n' >"$S/v10.c"
    printf '#include <tavi.h>\nint main(void) { return tavi_set_threads(1); }\n' >"$S/v11.c"
    RTLIB=$(find "$S/debian/$RTPKG" -name "$SO.1")
    for v in v10 v11; do
        cc -I"$PREFIX/include" "$S/$v.c" "$RTLIB" -o "$S/debian/app/usr/bin/$v" || fail "$v does not build"
        (cd "$S" && dpkg-shlibdeps -O -S"$S/debian/$RTPKG" "debian/app/usr/bin/$v") >"$S/$v.deps" 2>"$S/$v.err" ||
            fail "dpkg-shlibdeps $v: $(cat "$S/$v.err")"
    done
    d10=$(sed -n 's/^shlibs:Depends=//p' "$S/v10.deps")
    d11=$(sed -n 's/^shlibs:Depends=//p' "$S/v11.deps")
    contains ", $d10," ", $RTPKG (>= 1.0.0)," || fail "a TAVI_1.0 program depends on: $d10"
    contains ", $d11," ", $RTPKG (>= 1.1.0)," || fail "a TAVI_1.1 program depends on: $d11"
    ok "dpkg-shlibdeps: TAVI_1.0 only -> $RTPKG (>= 1.0.0); tavi_set_threads -> $RTPKG (>= 1.1.0)"

    # Reproducible: a second release tree built from nothing packs the same
    # bytes (SOURCE_DATE_EPOCH from the last commit).
    AGAIN=$WORK/build-again
    rm -rf "$AGAIN"
    make -C "$SRC" package RELEASE_DIR="$AGAIN" JOBS="$JOBS" >"$WORK/again.log" 2>&1 ||
        fail "second make package: $(tail -n 20 "$WORK/again.log")"
    for d in "$RT" "$DEV" "$TOOLS" "$PYDEB"; do
        cmp "$d" "$AGAIN/packages/$(basename "$d")" || fail "$(basename "$d") differs between two builds"
    done
    rm -rf "$AGAIN"
    ok "two make package runs give byte-identical packages"
}

stage_man() {
    for m in "$SRC"/man/*.[0-9]; do
        warn=$(groff -man -Tutf8 -ww -z "$m" 2>&1)
        [ -z "$warn" ] || fail "$(basename "$m"): $warn"
        [ "$(wc -c <"$m")" -gt 1000 ] || fail "$(basename "$m") is nearly empty"
    done
    ok "manual pages render without warnings"

    # One list of function names (man/tavi.3.links) makes the link pages: it
    # is every function tavi.h declares, holds every name of the export list,
    # and tavi(3) documents each.
    names=$(grep '^tavi_' "$SRC/man/tavi.3.links" | sort)
    declared=$(sed -n 's/^TAVI_API .*[ *]\(tavi_[a-z0-9_]*\)(.*/\1/p' "$SRC/include/tavi.h" | sort)
    [ "$names" = "$declared" ] ||
        fail "man/tavi.3.links and tavi.h differ: $(printf '%s\n' "$names" | diff - "$(printf '%s\n' "$declared" >"$WORK/declared.txt"; echo "$WORK/declared.txt")" || true)"
    exported=$(sed -n 's/^[^#].*[ *]\(tavi_[a-z0-9_]*\)(.*/\1/p' "$SRC/tests/abi_exports.txt" | sort)
    missing=$(printf '%s\n' "$exported" | grep -vxF "$names" || true)
    [ -z "$missing" ] || fail "exported but without a man page: $missing"
    text=$(MANWIDTH=200 man -l "$SRC/man/tavi.3" 2>/dev/null | col -b)
    for name in $names; do
        contains "$text" "$name(" || fail "tavi(3) does not document $name"
    done
    ok "$(printf '%s\n' "$names" | wc -l) function pages: tavi.h's functions, the export list's, each documented in tavi(3)"
}

case $STAGE in
    install | layout | tool | examples | meson | python | package | man) "stage_$STAGE" ;;
    *) fail "unknown stage $STAGE" ;;
esac
