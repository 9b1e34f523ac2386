# SPDX-License-Identifier: MIT
# How libdcr.so is compiled and linked so that it can be dropped into a host
# process: ten exported names, imports limited to memcpy/memmove/memset and no
# library but libc. tests/abi checks the result with check-so-symbols.sh.
include_guard(GLOBAL)

option(DCR_FREESTANDING
  "Compile the library against the compiler's own headers only (Android without an NDK)" OFF)
option(DCR_STUB_LIBC
  "Link libdcr.so against a stub libc.so built here (targets without a sysroot; never installed)" OFF)

set(DCR_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/dcr.map)

# Sets <out> to TRUE when the global flags instrument code with a sanitizer,
# whose runtime adds imports of its own and is left undefined in shared
# objects (clang links it into the executable only).
function(dcr_detect_sanitizers out)
  set(flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  if(CMAKE_BUILD_TYPE)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    string(APPEND flags " ${CMAKE_C_FLAGS_${type}} ${CMAKE_CXX_FLAGS_${type}}")
  endif()
  if(flags MATCHES "-fsanitize=")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# True when the target is Android, through the NDK's toolchain file or a bare
# clang --target=...-android.
function(dcr_is_android out)
  if(ANDROID OR CMAKE_SYSTEM_NAME STREQUAL "Android" OR CMAKE_CXX_COMPILER_TARGET MATCHES "android")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Settings for the shared library <shared>, built from the object library
# <objects>.
# An optional third argument names another version script (its exports).
function(dcr_configure_shared_library objects shared)
  set(version_script ${DCR_VERSION_SCRIPT})
  if(ARGC GREATER 2)
    set(version_script ${ARGV2})
  endif()
  # The library writes only through bounds it computes from the host's counts;
  # the stack protector would add __stack_chk_fail (and on some targets
  # __stack_chk_guard) to the imports, and fortified memcpy would become
  # __memcpy_chk, so both stay off whatever the toolchain's default.
  target_compile_options(${objects} PRIVATE -fno-stack-protector -U_FORTIFY_SOURCE)
  if(DCR_FREESTANDING)
    target_compile_definitions(${objects} PRIVATE DCR_FREESTANDING)
  endif()

  dcr_detect_sanitizers(sanitized)
  dcr_is_android(android)
  target_link_options(${shared} PRIVATE
    "LINKER:--version-script=${version_script}"
    # Drops any library the driver adds by default that nothing uses
    # (libgcc_s, libm, libdl with some drivers).
    "LINKER:--as-needed")
  if(NOT sanitized)
    target_link_options(${shared} PRIVATE "LINKER:--no-undefined")
  endif()
  if(android)
    # Devices with 16 KB pages map only segments aligned to 16 KB.
    target_link_options(${shared} PRIVATE "LINKER:-z,max-page-size=16384")
    # Android packages carry only lib*.so files and its loader finds libraries
    # by that name, so the SONAME is plain libdcr.so, without links.
    set_property(TARGET ${shared} PROPERTY VERSION)
    set_property(TARGET ${shared} PROPERTY SOVERSION)
  endif()
  set_property(TARGET ${shared} APPEND PROPERTY LINK_DEPENDS ${version_script})

  if(DCR_FREESTANDING AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # On 32-bit ARM EABI targets clang lowers memory copies and fills to the
    # __aeabi_mem* helpers. The NDK links them from compiler-rt; without it
    # these forwarders stand in, so the imports stay memcpy/memmove/memset.
    set(forwarders ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/freestanding/aeabi_memory.c)
    target_sources(${shared} PRIVATE ${forwarders})
    set_source_files_properties(${forwarders} PROPERTIES
      COMPILE_OPTIONS "-fno-builtin;-Wall;-Wextra;$<$<BOOL:${DCR_WERROR}>:-Werror>")
  endif()

  if(DCR_STUB_LIBC AND TARGET dcr_stub_libc)
    add_dependencies(${shared} dcr_stub_libc)
    target_link_libraries(${shared} PRIVATE $<TARGET_FILE:dcr_stub_libc>)
    set_target_properties(${shared} PROPERTIES SKIP_BUILD_RPATH TRUE)
  elseif(DCR_STUB_LIBC)
    # Only the names libdcr imports, so that the link records NEEDED libc.so
    # and --no-undefined can be checked; the device's libc serves them.
    add_library(dcr_stub_libc SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/freestanding/libc_stub.c)
    set_target_properties(dcr_stub_libc PROPERTIES
      OUTPUT_NAME c
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-libc)
    # By file, not by target: the stub must not enter the exported package.
    add_dependencies(${shared} dcr_stub_libc)
    target_link_libraries(${shared} PRIVATE $<TARGET_FILE:dcr_stub_libc>)
    # The stub's directory must not end up as a run path in the library.
    set_target_properties(${shared} PROPERTIES SKIP_BUILD_RPATH TRUE)
  endif()
endfunction()

# Installed programs find the installed libdcr.so.1 through a RUNPATH relative
# to their own folder ($ORIGIN/../lib, or whatever bindir and libdir are), so
# that an installed tree runs from any prefix (cmake --install --prefix P)
# without LD_LIBRARY_PATH. Where libdir is one of the folders the dynamic
# linker searches anyway (a /usr build for Debian packages), no RUNPATH is
# written: Debian's policy (and lintian) wants none in /usr packages.
include(GNUInstallDirs)
set(dcr_runpath_default ON)
foreach(dir IN LISTS CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  if(dir STREQUAL CMAKE_INSTALL_FULL_LIBDIR)
    set(dcr_runpath_default OFF)
  endif()
endforeach()
option(DCR_INSTALL_RUNPATH
  "Give installed programs a RUNPATH relative to their folder that finds the installed libdcr"
  ${dcr_runpath_default})
unset(dcr_runpath_default)

# dcr_install_runpath(TARGET...): the RUNPATH above for programs installed
# into CMAKE_INSTALL_BINDIR.
function(dcr_install_runpath)
  if(NOT DCR_INSTALL_RUNPATH)
    return()
  endif()
  dcr_is_android(android)
  if(android OR WIN32 OR APPLE)
    return()
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(runpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH relative "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    set(runpath "$ORIGIN/${relative}")
  endif()
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "${runpath}")
endfunction()
