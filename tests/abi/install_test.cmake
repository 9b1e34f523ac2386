# Installs the build tree into a fresh prefix, checks the installed layout,
# then configures, builds and runs the consumer project against it, finding
# libdcr as a CMake package (MODE=config) or through pkg-config
# (MODE=pkg-config). Run by CTest with cmake -P; every -D comes from
# tests/abi/CMakeLists.txt. EMULATOR is a |-separated command line.
cmake_minimum_required(VERSION 3.20)

foreach(var BUILD_DIR PREFIX WORK_DIR CONSUMER_DIR MODE LIBDIR INCLUDEDIR LINKER_NAME SONAME REAL_NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "pkg-config")
  find_program(pkg_config NAMES pkg-config pkgconf)
  if(NOT pkg_config)
    message("SKIP: no pkg-config program; the pkg-config route is not tested")
    return()
  endif()
endif()

file(REMOVE_RECURSE "${PREFIX}" "${WORK_DIR}")
set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
foreach(component Runtime Development)
  run("cmake --install (${component})" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
      --component ${component} ${config_args})
endforeach()

# The installed tree: header, library with its two links, package files.
set(lib "${PREFIX}/${LIBDIR}")
foreach(file "${PREFIX}/${INCLUDEDIR}/dcr.h" "${PREFIX}/${INCLUDEDIR}/dcr.hpp" "${lib}/${REAL_NAME}" "${lib}/cmake/dcr/dcrConfig.cmake"
             "${lib}/cmake/dcr/dcrConfigVersion.cmake" "${lib}/pkgconfig/dcr.pc")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link_target "${LINKER_NAME}>${SONAME}" "${SONAME}>${REAL_NAME}")
  string(REPLACE ">" ";" pair "${link_target}")
  list(GET pair 0 link)
  list(GET pair 1 target)
  if(NOT IS_SYMLINK "${lib}/${link}")
    message(FATAL_ERROR "${lib}/${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${lib}/${link}" points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${lib}/${link} points to ${points_to}, expected ${target}")
  endif()
endforeach()

# The consumer, built with the same compiler, toolchain and flags as the
# library (sanitizer runtimes included).
set(args -S "${CONSUMER_DIR}" -B "${WORK_DIR}" -DDCR_FIND=${MODE} -DCMAKE_BUILD_TYPE=Release)
if(GENERATOR)
  list(APPEND args -G "${GENERATOR}")
endif()
foreach(var C_COMPILER CXX_COMPILER TOOLCHAIN_FILE C_FLAGS CXX_FLAGS EXE_LINKER_FLAGS)
  if(${var})
    list(APPEND args "-DCMAKE_${var}=${${var}}")
  endif()
endforeach()
if(SANITIZED)
  list(APPEND args -DDCR_LINK_AS_CXX=ON)
endif()
if(TOOLCHAIN_FILE)
  # Cross toolchains search only their sysroot; the prefix joins it.
  list(APPEND args "-DCMAKE_FIND_ROOT_PATH=${PREFIX}")
endif()
set(env)
if(MODE STREQUAL "config")
  list(APPEND args "-DCMAKE_PREFIX_PATH=${PREFIX}")
else()
  # Only the installed dcr.pc is visible, none of the system's.
  set(env ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${lib}/pkgconfig" "PKG_CONFIG_PATH=")
endif()
run("configuring the consumer (${MODE})" ${env} ${CMAKE_COMMAND} ${args})
run("building the consumer (${MODE})" ${CMAKE_COMMAND} --build "${WORK_DIR}" --config Release)

foreach(name consumer consumer_cpp)
  set(exe "${WORK_DIR}/${name}")
  if(NOT EXISTS "${exe}" AND EXISTS "${WORK_DIR}/Release/${name}")
    set(exe "${WORK_DIR}/Release/${name}")
  endif()
  run("running ${name} (${MODE})" ${emulator} "${exe}")
  message("${MODE}: ${run_output}")
endforeach()
