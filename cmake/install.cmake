# Installs the headers, the shared library, a CMake package config
# (find_package(qxcommon) gives qxcommon::qxcommon) and a pkg-config file.
# Each rule names its component, which cmake/packaging.cmake makes a Debian
# package of: `runtime` the shared library a host runs with, `dev` what a
# host is built with.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qxcommon
  EXPORT qxcommonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# Windows: beside the DLL (bin/) its PDB and its DWARF file (.debug, which
# the DLL's .gnu_debuglink names); beside the MinGW import library
# (lib/libqxcommon.dll.a, which the .pc file names) the import library of
# MSVC's linker (lib/qxcommon.lib).
if(WIN32)
  set(QXCOMMON_DLL_BASE $<TARGET_FILE_DIR:qxcommon>/$<TARGET_FILE_BASE_NAME:qxcommon>)
  install(FILES ${QXCOMMON_DLL_BASE}.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
    install(FILES ${QXCOMMON_DLL_BASE}.pdb ${QXCOMMON_DLL_BASE}.debug
      DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()

set(QXCOMMON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qxcommon)

install(EXPORT qxcommonTargets
  NAMESPACE qxcommon::
  DESTINATION ${QXCOMMON_CMAKE_DIR}
  COMPONENT dev)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/qxcommonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qxcommonConfig.cmake
  INSTALL_DESTINATION ${QXCOMMON_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/qxcommonConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/qxcommonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qxcommonConfigVersion.cmake
  DESTINATION ${QXCOMMON_CMAKE_DIR}
  COMPONENT dev)

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(QXCOMMON_PC_LIBNAME qxcommond)
else()
  set(QXCOMMON_PC_LIBNAME qxcommon)
endif()
# The .pc file finds its prefix from where it lies, so that an install with
# `cmake --install --prefix` elsewhere still answers the right directories.
# The Debian packages' file names its prefix (/usr) as it is: pkg-config
# leaves the system's -I and -L out of its answer only for directories it
# knows by name, as it does for Debian's own files.
if(QXCOMMON_DEBIAN_PACKAGES)
  set(QXCOMMON_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QXCOMMON_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" QXCOMMON_PC_TO_PREFIX "${QXCOMMON_PC_TO_PREFIX}")
  set(QXCOMMON_PC_PREFIX "\${pcfiledir}/${QXCOMMON_PC_TO_PREFIX}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/qxcommon.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qxcommon.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qxcommon.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
