# SPDX-License-Identifier: MIT
# The release configuration builds with the hardening Debian builds with
# (dpkg-buildflags): fortified libc calls, stack protector, full RELRO and
# bind-now. Included before any target, so every library, tool and test of
# a Release tree gets them, packaged or not. Sanitizer trees keep their own
# flags: ASan and _FORTIFY_SOURCE check the same calls twice.
if(NOT TAVI_SANITIZE)
  set(TAVI_RELEASE $<CONFIG:Release>)
  # -U first: a compiler that predefines another level must not warn (-Werror).
  add_compile_options($<${TAVI_RELEASE}:-U_FORTIFY_SOURCE> $<${TAVI_RELEASE}:-D_FORTIFY_SOURCE=2>
                      $<${TAVI_RELEASE}:-fstack-protector-strong>)
  add_link_options($<${TAVI_RELEASE}:LINKER:-z,relro,-z,now>)
endif()
