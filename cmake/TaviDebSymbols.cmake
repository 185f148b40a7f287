# SPDX-License-Identifier: MIT
# Run by cpack once the components are staged, before it builds the packages
# (CPACK_PRE_BUILD_SCRIPTS): dpkg-gensymbols expands the hand-written symbols
# file (one (symver) pattern per version node) into the symbol list the
# runtime package carries as its control file `symbols`; dpkg-shlibdeps reads
# only listed symbols, not patterns. -c4 stops the build when the library and
# the hand-written file disagree: a symbol gone, or one at a node the file
# does not name.
# Inputs from CPackConfig.cmake: CPACK_TAVI_DEB_RUNTIME (the package name),
# CPACK_TAVI_DEB_VERSION, CPACK_TAVI_SYMBOLS_TEMPLATE and CPACK_TAVI_SYMBOLS
# (the file the control extras name).

set(stage ${CPACK_TEMPORARY_DIRECTORY}/runtime)
if(NOT IS_DIRECTORY ${stage})
  message(FATAL_ERROR "no staged runtime component in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(
  COMMAND dpkg-gensymbols -q -c4 -p${CPACK_TAVI_DEB_RUNTIME} -P${stage}
          -I${CPACK_TAVI_SYMBOLS_TEMPLATE} -O${CPACK_TAVI_SYMBOLS} -v${CPACK_TAVI_DEB_VERSION}
  WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-gensymbols: the library and cmake/deb/symbols.in disagree:\n${out}${err}")
endif()
