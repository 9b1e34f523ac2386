# SPDX-License-Identifier: MIT
# The manual page against the command: every option that dcr --help and
# dcr response --help list has its paragraph in docs/dcr.1, and groff (when
# present) formats the page without a warning. Run by CTest with cmake -P.
foreach(var DCR MANUAL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manual_test.cmake: ${var} not set")
  endif()
endforeach()

file(READ "${MANUAL}" page)
set(missing)
foreach(args "--help" "response;--help")
  execute_process(COMMAND "${DCR}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dcr ${args} failed (${rc}):\n${usage}")
  endif()
  # Options as the usage lists them: "--name" and "-x" after a blank or a
  # bracket (brackets are blanked first: CMake lists treat them as groups).
  string(REGEX REPLACE "[][]" " " usage "${usage}")
  string(REGEX MATCHALL " --?[A-Za-z][A-Za-z-]*" options "${usage}")
  foreach(option IN LISTS options)
    string(STRIP "${option}" option)
    string(REPLACE "-" "\\-" escaped "${option}")
    string(FIND "${page}" "${escaped}" at)
    if(at EQUAL -1)
      list(APPEND missing "${option}")
    endif()
  endforeach()
endforeach()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "docs/dcr.1 does not describe: ${missing}")
endif()

find_program(groff groff)
if(groff)
  execute_process(COMMAND "${groff}" -man -ww -z "${MANUAL}" RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff warns about docs/dcr.1 (${rc}):\n${warnings}")
  endif()
endif()
