# dcr_install_manual(PAGE SECTION COMPONENT): installs docs/PAGE.SECTION into
# the manual's section folder, compressed as Debian installs manual pages
# (gzip -9n) when gzip is there.
include(GNUInstallDirs)
find_program(DCR_GZIP gzip)
function(dcr_install_manual page section component)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page}.${section})
  set(installed ${source})
  if(DCR_GZIP)
    set(installed ${CMAKE_CURRENT_BINARY_DIR}/${page}.${section}.gz)
    add_custom_command(OUTPUT ${installed}
      COMMAND ${DCR_GZIP} -9nc ${source} > ${installed}
      DEPENDS ${source} VERBATIM)
    add_custom_target(${page}_manual ALL DEPENDS ${installed})
  endif()
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
