# SPDX-License-Identifier: MIT
# dcr_pkg_or_skip(PREFIX PART WHAT PACKAGES MODULE...)
#
# Looks the pkg-config modules up as PREFIX (an imported target
# PkgConfig::PREFIX, and PREFIX_FOUND in the caller's scope, as
# pkg_check_modules sets them). When they are missing, prints the one
# configure line that says PART is skipped and what to install:
# "PART skipped: WHAT not found (Debian: PACKAGES, pkg-config)".
macro(dcr_pkg_or_skip dcr_prefix dcr_part dcr_what dcr_packages)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${dcr_prefix} QUIET IMPORTED_TARGET GLOBAL ${ARGN})
  endif()
  if(NOT ${dcr_prefix}_FOUND)
    message(STATUS "${dcr_part} skipped: ${dcr_what} not found (Debian: ${dcr_packages}, pkg-config)")
  endif()
endmacro()
