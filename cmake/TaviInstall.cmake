# SPDX-License-Identifier: MIT
# What `cmake --install` lays out, split into the three components the Debian
# packages follow: runtime (the shared library), dev (headers, archive,
# pkg-config files, CMake package, tavi(3)) and tools (tavi, its corpus, the
# mock server, tavi(1)).
include(CMakePackageConfigHelpers)

set(TAVI_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavi)
set(TAVI_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- Libraries and headers.
install(TARGETS ${TAVI_SONAME} EXPORT tavi-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS tarnix-http EXPORT tavi-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/tavi.h ${PROJECT_BINARY_DIR}/include/tavi_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# tavi.h includes tarnix-io.h by its plain name, so both live side by side.
install(DIRECTORY http-transport/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# ---- pkg-config: the prefix is written as an absolute path when the files
# are installed (`cmake --install --prefix` included), as Debian's own .pc
# files do: under /usr, `pkg-config --cflags --libs` then prints no system
# directory (a system -I breaks #include_next in C++ standard headers).
# tavi.pc is the short name of the client's file, the name of its header,
# tool and CMake package.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TAVI_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TAVI_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Kept for the install step, which fills in the prefix.
set(TAVI_PC_PREFIX "@TAVI_PC_PREFIX@")
set(TAVI_PC_OUT ${PROJECT_BINARY_DIR}/pkgconfig/installed)
foreach(pc tarnix-lumevo-quorel-catalogue-client tarnix-http)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${pc}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
  install(CODE "set(TAVI_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in\" \"${TAVI_PC_OUT}/${pc}.pc\" @ONLY)"
    COMPONENT dev)
  install(FILES ${TAVI_PC_OUT}/${pc}.pc DESTINATION ${TAVI_PKGCONFIG_DIR} COMPONENT dev)
endforeach()
file(CREATE_LINK tarnix-lumevo-quorel-catalogue-client.pc ${PROJECT_BINARY_DIR}/pkgconfig/tavi.pc
     SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/tavi.pc DESTINATION ${TAVI_PKGCONFIG_DIR}
  COMPONENT dev)

# ---- CMake package `tavi`: tavi::client, tavi::tarnix_http.
install(EXPORT tavi-targets NAMESPACE tavi:: FILE tavi-targets.cmake
  DESTINATION ${TAVI_CMAKE_DIR} COMPONENT dev)
# The C++ runtime the archive was built against, named for C-only consumers.
set(TAVI_CXX_RUNTIME stdc++)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavi-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/tavi-config.cmake INSTALL_DESTINATION ${TAVI_CMAKE_DIR})
# Only a 1.x consumer gets 1.x: a new major version is a new ABI.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/tavi-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/tavi-config.cmake
              ${PROJECT_BINARY_DIR}/cmake/tavi-config-version.cmake
  DESTINATION ${TAVI_CMAKE_DIR} COMPONENT dev)

# ---- The tool, its corpus and the mock server.
if(TARGET tavi)
  file(RELATIVE_PATH TAVI_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  # RUNPATH, not RPATH: LD_LIBRARY_PATH may still point a run elsewhere.
  # The build tree's RUNPATH is relative too: the space the install keeps for
  # it then does not grow with the build directory's name, and the packages
  # are the same bytes wherever they were built.
  set_target_properties(tavi PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVI_BIN_TO_LIB}"
                                        BUILD_RPATH_USE_ORIGIN ON)
  target_link_options(tavi PRIVATE LINKER:--enable-new-dtags)
  install(TARGETS tavi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET tavi_corpus)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/corpus/ DESTINATION ${TAVI_CORPUS_INSTALL_DIR}
    COMPONENT tools FILES_MATCHING PATTERN "*.json" PATTERN "*.zlib" PATTERN "CMakeFiles" EXCLUDE)
  # The build tree mirrors the installed layout, so the built tool (in tools/)
  # finds the build's corpus by the same relative path as an installed one.
  get_filename_component(TAVI_CORPUS_MIRROR ${PROJECT_BINARY_DIR}/tools/${TAVI_CORPUS_FROM_BIN}
                         ABSOLUTE)
  string(FIND "${TAVI_CORPUS_MIRROR}" "${PROJECT_BINARY_DIR}/" TAVI_MIRROR_AT)
  if(TAVI_MIRROR_AT EQUAL 0 AND NOT EXISTS ${TAVI_CORPUS_MIRROR})
    get_filename_component(TAVI_MIRROR_PARENT ${TAVI_CORPUS_MIRROR} DIRECTORY)
    file(MAKE_DIRECTORY ${TAVI_MIRROR_PARENT})
    file(RELATIVE_PATH TAVI_MIRROR_TARGET ${TAVI_MIRROR_PARENT} ${PROJECT_BINARY_DIR}/corpus)
    file(CREATE_LINK ${TAVI_MIRROR_TARGET} ${TAVI_CORPUS_MIRROR} SYMBOLIC)
  elseif(NOT TAVI_MIRROR_AT EQUAL 0)
    message(WARNING "the built tavi cannot find the build's corpus by ${TAVI_CORPUS_FROM_BIN}; "
                    "give it --corpus ${PROJECT_BINARY_DIR}/corpus")
  endif()
endif()
install(PROGRAMS tools/mock-catalogue DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME tavi-mock-catalogue COMPONENT tools)
# bash completion where Debian's bash-completion looks for it by command name.
install(FILES tools/tavi-completion.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME tavi COMPONENT tools)

# ---- Manual pages, compressed as Debian installs them (gzip -9n: no name or
# time stamp inside, so the packages build the same twice).
set(TAVI_MAN_GZ)
foreach(page tavi.1 tavi-mock-catalogue.1 tavi.3)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/man/${page} ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
  list(APPEND TAVI_MAN_GZ ${gz})
endforeach()
# One page per exported function name, each a `.so` link to tavi(3), from
# the one list man/tavi.3.links.
file(STRINGS ${PROJECT_SOURCE_DIR}/man/tavi.3.links TAVI_MAN_LINKS REGEX "^tavi_")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/tavi.3.links)
set(TAVI_MAN_LINK_GZ)
foreach(name IN LISTS TAVI_MAN_LINKS)
  set(gz ${PROJECT_BINARY_DIR}/man/man3/${name}.3.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man3
    COMMAND sh -c "echo '.so man3/tavi.3' | gzip -9n > \"$1\"" sh ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/tavi.3.links VERBATIM)
  list(APPEND TAVI_MAN_LINK_GZ ${gz})
endforeach()
add_custom_target(tavi_man ALL DEPENDS ${TAVI_MAN_GZ} ${TAVI_MAN_LINK_GZ})
install(FILES ${PROJECT_BINARY_DIR}/man/tavi.1.gz ${PROJECT_BINARY_DIR}/man/tavi-mock-catalogue.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${PROJECT_BINARY_DIR}/man/tavi.3.gz ${TAVI_MAN_LINK_GZ}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
