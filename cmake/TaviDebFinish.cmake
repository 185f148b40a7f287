# SPDX-License-Identifier: MIT
# Run by cpack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# what debhelper would have done and CPack 3.25 cannot express.
#  - strip as dh_strip does (.comment and .note too, which CPack's plain strip
#    keeps), so no file carries the compiler's version string;
#  - drop the postinst/postrm CPack writes to call ldconfig: the runtime
#    package's `triggers` file (activate-noawait ldconfig) does that job;
#  - write Multi-Arch: same into the runtime and -dev packages;
#  - then md5sums and Installed-Size again, and the package rebuilt by
#    dpkg-deb with every time stamp at SOURCE_DATE_EPOCH.
# Inputs from CPackConfig.cmake: CPACK_PACKAGE_FILES (the packages built),
# CPACK_TAVI_MULTIARCH_SAME (the package names that get the field) and
# CPACK_TAVI_SOURCE_DATE_EPOCH (the time stamp when the environment has none).

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TAVI_SOURCE_DATE_EPOCH})
endif()

# CPack's own ldconfig scripts, as cmCPackDebGenerator writes them.
set(cpack_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(cpack_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

function(tavi_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}${err}")
  endif()
endfunction()

function(tavi_finish_deb deb)
  set(root ${deb}.finish)
  file(REMOVE_RECURSE ${root})
  tavi_run(dpkg-deb --raw-extract ${deb} ${root})

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  list(SORT files)
  foreach(f IN LISTS files)
    if(IS_SYMLINK ${root}/${f})
      continue()
    endif()
    file(READ ${root}/${f} magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46")
      if(f MATCHES "\\.so(\\.[0-9]+)*$")
        tavi_run(strip --remove-section=.comment --remove-section=.note --strip-unneeded
                 ${root}/${f})
      else()
        tavi_run(strip --remove-section=.comment --remove-section=.note ${root}/${f})
      endif()
    elseif(magic STREQUAL "213c617263683e0a" AND f MATCHES "\\.a$") # "!<arch>\n"
      tavi_run(strip --strip-debug --remove-section=.comment --remove-section=.note
               --enable-deterministic-archives ${root}/${f})
    endif()
  endforeach()

  foreach(script postinst postrm)
    if(EXISTS ${root}/DEBIAN/${script})
      file(READ ${root}/DEBIAN/${script} text)
      if(text STREQUAL cpack_${script})
        file(REMOVE ${root}/DEBIAN/${script})
      endif()
    endif()
  endforeach()

  # md5sums and Installed-Size as dpkg-gencontrol counts it: each file in
  # KiB rounded up, each directory and link as one.
  set(md5sums "")
  set(kib 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
  foreach(f IN LISTS entries)
    if(IS_SYMLINK ${root}/${f} OR IS_DIRECTORY ${root}/${f})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${root}/${f} size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  foreach(f IN LISTS files)
    if(NOT IS_SYMLINK ${root}/${f})
      file(MD5 ${root}/${f} sum)
      string(APPEND md5sums "${sum}  ${f}\n")
    endif()
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

  file(READ ${root}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]*)" _ "${control}")
  set(name "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]*" "\\1Installed-Size: ${kib}" control
         "${control}")
  if(name IN_LIST CPACK_TAVI_MULTIARCH_SAME)
    string(REGEX REPLACE "(^|\n)(Maintainer: [^\n]*)" "\\1\\2\nMulti-Arch: same" control
           "${control}")
  endif()
  file(WRITE ${root}/DEBIAN/control "${control}")

  # dpkg-deb only lowers later times to SOURCE_DATE_EPOCH; files older than
  # it (a build made before the last commit) would keep theirs.
  tavi_run(find ${root} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +)
  file(REMOVE ${deb})
  tavi_run(dpkg-deb --root-owner-group -Zxz --build ${root} ${deb})
  file(REMOVE_RECURSE ${root})
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(deb MATCHES "\\.deb$")
    tavi_finish_deb(${deb})
  endif()
endforeach()
