# SPDX-License-Identifier: MIT
# The examples as a user builds them: libdcr installed into a fresh prefix
# (components Runtime and Development), examples/ configured on its own with
# find_package(dcr), built and run. Run by CTest with cmake -P.
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR PREFIX WORK_DIR EXAMPLES_DIR GENERATOR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "installed_test.cmake: ${var} not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}" "${WORK_DIR}")
foreach(component Runtime Development)
  run("cmake --install (${component})" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
      --component ${component})
endforeach()
run("configuring examples/" ${CMAKE_COMMAND} -S "${EXAMPLES_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
run("building examples/" ${CMAKE_COMMAND} --build "${WORK_DIR}")
run("running tone" "${WORK_DIR}/tone")
message("${run_output}")
# An empty input: the program runs and says so.
execute_process(COMMAND "${WORK_DIR}/remove_dc" 1 48000 INPUT_FILE /dev/null
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "running remove_dc failed (${rc}):\n${out}")
endif()
message("${out}")
