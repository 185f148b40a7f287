# SPDX-License-Identifier: MIT
# The version is written once, in project(VERSION): from it come the
# generated tavi_version.h that tavi.h includes, and the shared library's
# file version (.so.1.0.0) and SONAME (.so.1).
configure_file(${PROJECT_SOURCE_DIR}/include/tavi_version.h.in
               ${PROJECT_BINARY_DIR}/include/tavi_version.h @ONLY)
target_include_directories(tavi_objs PUBLIC ${PROJECT_BINARY_DIR}/include)
target_include_directories(${TAVI_SONAME}
  INTERFACE $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
set_target_properties(${TAVI_SONAME} PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
