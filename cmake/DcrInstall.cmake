# SPDX-License-Identifier: MIT
# cmake --install: the headers, libdcr.so and libdcr_multi.so with their SONAME links, a CMake package
# (find_package(dcr CONFIG) -> dcr::dcr) and a pkg-config file dcr.pc. The
# static variant and the build's helpers (the stub libc) are not installed.
#
# Components: Runtime (the versioned library and its SONAME link) and
# Development (the rest, including the libdcr.so link for the linker).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(dcr::dcr ALIAS dcr)

set(DCR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dcr)

install(TARGETS dcr dcr_multi EXPORT dcrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dcr.h ${PROJECT_SOURCE_DIR}/include/dcr_multi.h ${PROJECT_SOURCE_DIR}/include/dcr.hpp
  ${PROJECT_SOURCE_DIR}/include/dcr_float.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

install(EXPORT dcrTargets NAMESPACE dcr:: FILE dcrTargets.cmake
  DESTINATION ${DCR_CMAKE_PACKAGE_DIR} COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dcrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dcrConfig.cmake
  INSTALL_DESTINATION ${DCR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dcrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dcrConfig.cmake ${PROJECT_BINARY_DIR}/dcrConfigVersion.cmake
  DESTINATION ${DCR_CMAKE_PACKAGE_DIR} COMPONENT Development)

# dcr.pc finds the prefix from its own location, so the installed tree can be
# moved (or installed with cmake --install --prefix) without editing it.
# Absolute library or include directories are written as they are.
set(DCR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DCR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(DCR_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" parts "${DCR_PC_DIR}")
  foreach(part IN LISTS parts)
    if(NOT part STREQUAL "" AND NOT part STREQUAL ".")
      string(APPEND DCR_PC_PREFIX "/..")
    endif()
  endforeach()
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(DCR_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(DCR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/dcr.pc.in ${PROJECT_BINARY_DIR}/dcr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dcr.pc DESTINATION ${DCR_PC_DIR} COMPONENT Development)
