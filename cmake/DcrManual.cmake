# SPDX-License-Identifier: MIT
# dcr_install_manual(PAGE SECTION COMPONENT): installs docs/PAGE.SECTION into
# the manual's section folder, compressed as Debian installs manual pages
# (gzip -9n) when gzip is there. The page is compressed when CMake
# configures (and again whenever it changes), so that an install works
# after a build of any set of targets.
include(GNUInstallDirs)
find_program(DCR_GZIP gzip)
function(dcr_install_manual page section component)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.${section})
  set(installed ${source})
  if(DCR_GZIP)
    set(installed ${CMAKE_CURRENT_BINARY_DIR}/${page}.${section}.gz)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND ${DCR_GZIP} -9nc ${source} OUTPUT_FILE ${installed} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${source} failed: ${rc}")
    endif()
  endif()
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
