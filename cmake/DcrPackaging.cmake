# SPDX-License-Identifier: MIT
# Debian packages with CPack (cpack -G DEB; scripts/package does it all from
# the package preset): one package per install component.
#
#   Runtime      libdcr1            libdcr.so.1*, libdcr_multi.so.1*
#   Development  libdcr-dev         headers, libdcr.so, libdcr_multi.so, CMake package, dcr.pc
#   Tools        dcr                the dcr command, dcr-selftest, manual pages
#   GStreamer    gstreamer1.0-dcr   the GStreamer element
#   LV2          dcr-lv2            the LV2 bundle, the PipeWire drop-in
#   ALSA         libasound2-plugin-dcr  the ALSA PCM plugin and its snippet
#   Python       python3-dcr        the Python package dcr
#
# A component that installs nothing (a part that was skipped) makes no
# package. Every package gets its copyright file (MIT, packaging/copyright)
# and changelog (changelog.Debian.gz) under /usr/share/doc/<package>, and a
# lintian override for the one tag a package outside Debian cannot avoid.
# Configure with CMAKE_INSTALL_PREFIX=/usr so that the library goes to the
# multiarch directory (lib/<triple>); no installed program then gets a
# RUNPATH (DCR_INSTALL_RUNPATH). Packages are made only when libdcr is the
# top-level project.
#
# The LV2 bundle goes to /usr/lib/<triple>/lv2/dcr.lv2: Debian's lilv, through
# which jalv, lv2apply, Ardour, Audacity, ffmpeg, GStreamer's lv2 bridge and
# PipeWire's filter-chain find plugins, searches ~/.lv2,
# /usr/lib/<triple>/lv2, /usr/lib/lv2 and /usr/local/lib/lv2, and the
# multiarch folder keeps the architecture-dependent module apart from other
# architectures' copies. The PipeWire drop-in is installed as an example only
# (/usr/share/doc/dcr-lv2/examples/dcr-source.conf): in a pipewire.conf.d
# folder it would change every user's set-up on installation.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()
include(GNUInstallDirs)

set(DCR_DEB_MAINTAINER "libdcr developers <libdcr@example.org>" CACHE STRING
  "Maintainer field of the Debian packages")

# The packages' Version is the upstream version and the Debian revision
# (1.0.0-1), as the top entry of packaging/changelog names it; the revision
# goes up when only the packaging changes and back to 1 with a new upstream
# version.
set(dcr_deb_revision 1)
set(dcr_deb_version ${PROJECT_VERSION}-${dcr_deb_revision})
set(dcr_deb_packages
  Runtime libdcr1
  Development libdcr-dev
  Tools dcr
  GStreamer gstreamer1.0-dcr
  LV2 dcr-lv2
  ALSA libasound2-plugin-dcr
  Python python3-dcr)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libdcr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "libdcr developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Each package's description starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DCR_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${dcr_deb_revision})
# Dependencies on shared libraries from dpkg-shlibdeps; libdcr.so.1 is found
# in the build tree and named explicitly below (it is not installed yet).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(dcr_library_dir dcr BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dcr_library_dir})

# The Debian architecture of a cross build (dpkg reports the host's).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "aarch64-linux-gnu")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
endif()

# Package names; every other package depends on the library of its own
# version (the dependencies on other libraries come from dpkg-shlibdeps).
set(pairs ${dcr_deb_packages})
while(pairs)
  list(POP_FRONT pairs component package)
  string(TOUPPER ${component} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
  if(NOT component STREQUAL "RUNTIME")
    set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "libdcr1 (= ${dcr_deb_version})")
  endif()
endwhile()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "fixed-point DC-offset removal for PCM audio (library)
libdcr removes the DC offset from 16-bit and 32-bit PCM audio in real time
with fixed-point high-pass filters that give bit-exact results on every
platform. It allocates nothing, takes no lock and performs no I/O: the host
hands it a 128-byte working buffer and pushes blocks through it.
This package contains the shared libraries: libdcr and libdcr_multi, the
same filters for any channel count in one instance.")
# Packages linking libdcr.so.1 depend on this version or a later one; the
# linker cache is refreshed by dpkg's ldconfig trigger. Both libraries import
# only memcpy, memmove and memset, which every libc6 has: without the scan
# for dependencies CPack also leaves out the ldconfig calls that it would add
# to the maintainer scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS libc6)
configure_file(${PROJECT_SOURCE_DIR}/packaging/shlibs.in ${PROJECT_BINARY_DIR}/packaging/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/shlibs ${PROJECT_SOURCE_DIR}/packaging/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "fixed-point DC-offset removal for PCM audio (development files)
libdcr removes the DC offset from 16-bit and 32-bit PCM audio in real time,
bit-exact on every platform.
This package contains the C headers dcr.h and dcr_multi.h, the C++
headers dcr.hpp and dcr_float.hpp, the libdcr.so and libdcr_multi.so
links, the CMake package (find_package(dcr)) and the pkg-config file
dcr.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "DC-offset remover for audio files, built on libdcr
dcr runs libdcr over 8-, 16-, 24- and 32-bit integer PCM files (WAV, AIFF,
FLAC and the other formats libsndfile reads) the way an audio pipeline
would, writes the filtered file and reports the DC offset and peak of each
channel before and after. It can also synthesise a demonstration signal and
measure the filters' magnitude responses.")

set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer element removing the DC offset with libdcr
The dcr element removes the DC offset from 16-bit and 32-bit integer audio
streams in a GStreamer pipeline with libdcr's fixed-point filters.")

set(CPACK_DEBIAN_LV2_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_LV2_DESCRIPTION "LV2 plugin removing the DC offset with libdcr
An LV2 plugin bundle that removes the DC offset from audio in LV2 hosts
with libdcr's fixed-point filters. An example PipeWire configuration that
makes a DC-blocked microphone source is included; it is not enabled.")

set(CPACK_DEBIAN_ALSA_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_ALSA_DESCRIPTION "ALSA PCM plugin removing the DC offset with libdcr
The dcr PCM type removes the DC offset from audio played or recorded through
plain ALSA (aplay, arecord, any program that opens a named PCM) with
libdcr's fixed-point filters: pcm.dcr { type dcr slave.pcm \"hw:0\" } in
asound.conf. A configuration snippet defines the PCM dcr with a default
slave; no default device is changed.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "libdcr's DC-offset removal for numpy arrays (Python 3)
The Python package dcr runs libdcr's fixed-point filters over numpy arrays:
dcr.remove_dc for a whole signal, with the same output as the dcr command
on the same samples, and dcr.Stream block by block. 16-bit and 32-bit
integer samples come out bit-exact; float32 and float64 follow the LV2
plugin's conversion.")
# The extension is built for one Python version (python/CMakeLists.txt).
if(DCR_PYTHON_VERSION MATCHES "^([0-9]+)\\.([0-9]+)$")
  math(EXPR dcr_python_next "${CMAKE_MATCH_2} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libdcr1 (= ${dcr_deb_version}), python3 (>= ${DCR_PYTHON_VERSION}), python3 (<< ${CMAKE_MATCH_1}.${dcr_python_next}), python3-numpy")
endif()

include(CPack)

# The copyright file and changelog of each package whose component installs
# something; run once the whole project is configured, so that the parts
# added after this file (plugins) are seen too.
function(dcr_package_documents)
  find_program(DCR_GZIP gzip)
  # A version with a Debian revision is not a native package's: its
  # changelog is changelog.Debian.gz.
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set(changelog_name changelog.Debian)
  if(DCR_GZIP)
    execute_process(COMMAND ${DCR_GZIP} -9nc ${changelog}
      OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
      set(changelog_name changelog.Debian.gz)
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
  get_cmake_property(components COMPONENTS)
  set(pairs ${dcr_deb_packages})
  while(pairs)
    list(POP_FRONT pairs component package)
    if(component IN_LIST components)
      install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
      install(FILES ${changelog} RENAME ${changelog_name}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
      # The packages are not uploaded to Debian, so their first changelog
      # entry closes no "intent to package" bug.
      file(WRITE ${PROJECT_BINARY_DIR}/packaging/lintian/${package}
        "${package}: initial-upload-closes-no-bugs\n")
      install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian/${package}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
    endif()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL dcr_package_documents)
