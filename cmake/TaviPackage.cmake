# SPDX-License-Identifier: MIT
# Debian packages (`make package`, i.e. cpack -G DEB), split as Debian splits
# a library: the runtime package is named after the SONAME, so a future
# .so.2 can be installed beside it; -dev holds what a build needs; the tools
# package holds the command-line tool and its corpus.
set(TAVI_DEB_RUNTIME lib${TAVI_SONAME}${PROJECT_VERSION_MAJOR})
set(TAVI_DEB_DEV lib${TAVI_SONAME}-dev)
set(TAVI_DEB_TOOLS tavi)

set(TAVI_DEB_SOURCE ${TAVI_SONAME})
# The Debian revision of these packages: 1.1.0-1. Every exact dependency
# between them names the full version.
set(TAVI_DEB_REVISION 1)
set(TAVI_DEB_VERSION ${PROJECT_VERSION}-${TAVI_DEB_REVISION})
set(TAVI_HOMEPAGE "https://catalogue.invalid/tavi")
set(TAVI_DEB_CONTACT
    "The tarnix-lumevo-quorel catalogue client authors <maintainers@catalogue.invalid>")

# Reproducible packages: every time stamp inside them is SOURCE_DATE_EPOCH,
# the last commit's time unless the environment sets it.
set(TAVI_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(TAVI_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE TAVI_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_rc ERROR_QUIET)
  if(NOT git_rc EQUAL 0 OR TAVI_SOURCE_DATE_EPOCH STREQUAL "")
    # An unpacked source tree without git: its changelog's time.
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md TAVI_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH instead of the clock.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${TAVI_SOURCE_DATE_EPOCH})
string(TIMESTAMP TAVI_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

# ---- What Debian puts in /usr/share/doc/<package>: the DEP-5 copyright, the
# packaging changelog and the upstream one in each, the README beside the
# -dev and tool packages, the examples in -dev. Texts gzip -9n compressed (no
# name or time stamp inside, the same bytes on every build and architecture).
set(TAVI_DEB_BUILD ${PROJECT_BINARY_DIR}/deb)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.Debian.in
               ${TAVI_DEB_BUILD}/changelog.Debian @ONLY)
set(TAVI_DOC_GZ)
foreach(pair "${TAVI_DEB_BUILD}/changelog.Debian|changelog.Debian.gz"
             "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz"
             "${PROJECT_SOURCE_DIR}/README.md|README.md.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${TAVI_DEB_BUILD}/${to}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${from} ${TAVI_DEB_BUILD}/${to}
    DEPENDS ${from} VERBATIM)
  list(APPEND TAVI_DOC_GZ ${TAVI_DEB_BUILD}/${to})
endforeach()
add_custom_target(tavi_doc ALL DEPENDS ${TAVI_DOC_GZ})

foreach(c runtime dev tools)
  string(TOUPPER ${c} C)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${TAVI_DEB_${C}})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/copyright ${TAVI_DEB_BUILD}/changelog.Debian.gz
                ${TAVI_DEB_BUILD}/changelog.gz DESTINATION ${doc} COMPONENT ${c})
  if(NOT c STREQUAL runtime)
    install(FILES ${TAVI_DEB_BUILD}/README.md.gz DESTINATION ${doc} COMPONENT ${c})
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVI_DEB_DEV}/examples COMPONENT dev)

# ---- The runtime package's control files: ldconfig through a trigger (no
# maintainer scripts), and hand-written symbols: a program that uses only
# TAVI_1.0 functions depends on the runtime >= 1.0.0, one that uses a
# TAVI_1.1 function on >= 1.1.0 (expanded by TaviDebSymbols.cmake). shlibs
# serves tools that read no symbols.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/symbols.in ${TAVI_DEB_BUILD}/symbols @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/shlibs.in ${TAVI_DEB_BUILD}/control/shlibs @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/triggers ${TAVI_DEB_BUILD}/control/triggers COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVI_SONAME})
set(CPACK_PACKAGE_VENDOR "The tarnix-lumevo-quorel catalogue client authors")
set(CPACK_PACKAGE_CONTACT ${TAVI_DEB_CONTACT})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVI_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${TAVI_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVI_HOMEPAGE})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies from the ELF files themselves (dpkg-shlibdeps), so a
# library linked tomorrow is named without editing this list. Our own
# library is found in the runtime component's staging tree (dpkg-shlibdeps
# runs inside each component's tree).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../runtime${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# The symbols file, then strip, ldconfig scripts and Multi-Arch: see
# TaviDebSymbols.cmake and TaviDebFinish.cmake.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TaviDebSymbols.cmake)
set(CPACK_TAVI_DEB_RUNTIME ${TAVI_DEB_RUNTIME})
set(CPACK_TAVI_DEB_VERSION ${TAVI_DEB_VERSION})
set(CPACK_TAVI_SYMBOLS_TEMPLATE ${TAVI_DEB_BUILD}/symbols)
set(CPACK_TAVI_SYMBOLS ${TAVI_DEB_BUILD}/control/symbols)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TaviDebFinish.cmake)
set(CPACK_TAVI_SOURCE_DATE_EPOCH ${TAVI_SOURCE_DATE_EPOCH})
set(CPACK_TAVI_MULTIARCH_SAME ${TAVI_DEB_RUNTIME} ${TAVI_DEB_DEV})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVI_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${TAVI_DEB_BUILD}/control/shlibs
    ${TAVI_DEB_BUILD}/control/symbols ${TAVI_DEB_BUILD}/control/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each description's first line is its package's synopsis.
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "catalogue client for media players (shared library)\n"
    "Reads a remote film-and-series catalogue (a user's homepage, popular\n"
    "collections, people) over HTTP(S) through libcurl or a transport the\n"
    "host supplies, caches each resource and serves every field through a\n"
    "flat C ABI (tavi_*, symbol versions TAVI_1.0 and TAVI_1.1).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${TAVI_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The archive's users link libcurl, which the -dev package of libcurl provides.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${TAVI_DEB_RUNTIME} (= ${TAVI_DEB_VERSION}), libcurl4-openssl-dev | libcurl-dev")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
    "catalogue client for media players (development files)\n"
    "Headers, the development symlink, the static transport archive\n"
    "libtarnix-http.a, pkg-config files, the CMake package `tavi`, the\n"
    "tavi(3) manual page with one entry per function name, and the examples.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TAVI_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# shlibdeps cannot tell that libtarnix-... comes from our own package.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TAVI_DEB_RUNTIME} (= ${TAVI_DEB_VERSION}), python3")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "catalogue client for media players (command-line tool)\n"
    "tavi reads the catalogue from the command line, over HTTP(S) or offline\n"
    "from the bundled fixture corpus; tavi-mock-catalogue serves a corpus over\n"
    "HTTP on 127.0.0.1 for local work.")

include(CPack)
