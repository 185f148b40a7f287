# SPDX-License-Identifier: MIT
# Debian packages (`make package`, i.e. cpack -G DEB), split as Debian splits
# a library: the runtime package is named after the SONAME, so a future
# .so.2 can be installed beside it; -dev holds what a build needs; the tools
# package holds the command-line tool and its corpus.
set(TAVI_DEB_RUNTIME lib${TAVI_SONAME}${PROJECT_VERSION_MAJOR})
set(TAVI_DEB_DEV lib${TAVI_SONAME}-dev)
set(TAVI_DEB_TOOLS tavi)

# Each package carries the licence where Debian looks for it.
foreach(c runtime dev tools)
  string(TOUPPER ${c} C)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVI_DEB_${C}}
    RENAME copyright COMPONENT ${c})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVI_DEB_DEV} COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TAVI_SONAME})
set(CPACK_PACKAGE_VENDOR "The tarnix-lumevo-quorel catalogue client authors")
set(CPACK_PACKAGE_CONTACT
    "The tarnix-lumevo-quorel catalogue client authors <maintainers@catalogue.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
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
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Hosts built against 1.0.0 accept any later 1.x runtime.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TAVI_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Each description's first line is its package's synopsis.
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "catalogue client for media players (shared library)\n"
    "Reads a remote film-and-series catalogue (a user's homepage, popular\n"
    "collections, people) over HTTP(S) through libcurl or a transport the\n"
    "host supplies, caches each resource and serves every field through a\n"
    "flat C ABI (tavi_*, symbol version TAVI_1.0).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${TAVI_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The archive's users link libcurl, which the -dev package of libcurl provides.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${TAVI_DEB_RUNTIME} (= ${PROJECT_VERSION}), libcurl4-openssl-dev | libcurl-dev")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
    "catalogue client for media players (development files)\n"
    "Headers, the development symlink, the static transport archive\n"
    "libtarnix-http.a, pkg-config files, the CMake package `tavi` and the\n"
    "tavi(3) manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${TAVI_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# shlibdeps cannot tell that libtarnix-... comes from our own package.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${TAVI_DEB_RUNTIME} (= ${PROJECT_VERSION}), python3")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "catalogue client for media players (command-line tool)\n"
    "tavi reads the catalogue from the command line, over HTTP(S) or offline\n"
    "from the bundled fixture corpus; tavi-mock-catalogue serves a corpus over\n"
    "HTTP on 127.0.0.1 for local work.")

include(${PROJECT_SOURCE_DIR}/cmake/TaviPythonPackage.cmake)
include(CPack)
