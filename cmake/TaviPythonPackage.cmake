# SPDX-License-Identifier: MIT
# The Debian package python3-tavi: the Python package (component python),
# for any architecture, needing a 1.1 runtime for the exports it binds and
# the tool package for the corpus Catalogue.offline() reads. Included from
# TaviPackage.cmake before CPack.
# Its copyright, changelogs and README come with the others' (TaviPackage.cmake).
set(TAVI_PY_RUNTIME_FLOOR 1.1.0)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/python/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVI_DEB_PYTHON}/examples COMPONENT python)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${TAVI_DEB_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
# Nothing to read symbols from: the library is loaded by path or SONAME.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# Floors, not the exact 1.1.0-1 the arch-dependent packages name each other
# by: an Architecture: all package pinned to one build of an arch-dependent
# one would stop installing at the library's next binary-only upload.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= 3.8), ${TAVI_DEB_RUNTIME} (>= ${TAVI_PY_RUNTIME_FLOOR}), ${TAVI_DEB_TOOLS} (>= ${TAVI_PY_RUNTIME_FLOOR})")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "catalogue client for media players (Python 3)\n"
    "The module tavi reads the catalogue from Python 3.8 and later through the\n"
    "shared library (ctypes, standard library only): results as frozen\n"
    "dataclasses of copies, failures as exceptions, every call serialised by\n"
    "one process-wide lock. Offline, it reads the corpus of the tavi package.")
