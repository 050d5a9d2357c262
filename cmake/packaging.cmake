# Debian packages made by CPack's DEB generator from the install components,
# split as Debian splits a library:
#   libqxcommon5     component runtime: the shared library libqxcommon.so.5
#   libqxcommon-dev  component dev: headers, CMake package, pkg-config file,
#                    the libqxcommon.so link
#   qxlog            component qxlog: the command and whatever else tools/
#                    installs (install rules there default to this component;
#                    rules elsewhere name COMPONENT qxlog)
# `cmake --workflow --preset deb` configures with CMAKE_INSTALL_PREFIX=/usr,
# where GNUInstallDirs puts the library in Debian's multiarch directory
# (lib/<triplet>), and with QXCOMMON_DEBIAN_PACKAGES (cmake/debian.cmake),
# builds and packages. Files are stripped; dependencies on other packages are
# computed by dpkg-shlibdeps (Debian packages dpkg-dev and file). With
# QXCOMMON_DEBIAN_PACKAGES each package also holds what Debian asks of one:
# a copyright file and a changelog in share/doc/<package>/, a gzipped man
# page, the library's symbols file and an ldconfig trigger in place of
# maintainer scripts, and Multi-Arch: same on the library's two packages
# (cmake/debian/finish.cmake adds those two to what CPack makes).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(QXCOMMON_PACKAGE_MAINTAINER "qxcommon maintainers <maintainers@qxcommon.invalid>"
  CACHE STRING "The Maintainer field of the Debian packages")

set(QXCOMMON_RUNTIME_PACKAGE libqxcommon${PROJECT_VERSION_MAJOR})
# A host built against this version is accepted by every library of the same
# major and minor version (the factories' version rule) and by no other,
# whatever SONAME the library has: that range is what a dependency on the
# library package must say.
math(EXPR QXCOMMON_NEXT_MINOR "${PROJECT_VERSION_MINOR} + 1")
set(QXCOMMON_RUNTIME_RANGE
  "${QXCOMMON_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION}), ${QXCOMMON_RUNTIME_PACKAGE} (<< ${PROJECT_VERSION_MAJOR}.${QXCOMMON_NEXT_MINOR})")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxcommon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT "${QXCOMMON_PACKAGE_MAINTAINER}")
# Each package's description carries its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev qxlog)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool links the library of this build, which no installed package
# holds: dpkg-shlibdeps finds it here and leaves it to the explicit
# dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/common)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QXCOMMON_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "loggers that never make their host wait for the disk (shared library)
The shared library libqxcommon.so.5. Its file loggers answer every call at
once: entries go to one in-memory queue, and one background thread writes
them to files named and rolled over by date. Its UDP logger sends each entry
as one time-stamped datagram and keeps what cannot be sent in a fallback
file.")
# Hosts built against the library depend on the version range it accepts
# (dpkg-shlibdeps reads this file of the installed package).
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/package/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqxcommon-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${QXCOMMON_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "loggers that never make their host wait for the disk (development files)
The public header qxcommon.h, the optional C++ layer qxcommon.hpp, the CMake
package (find_package(qxcommon) gives qxcommon::qxcommon), the pkg-config
file qxcommon.pc and the libqxcommon.so link.")

set(CPACK_DEBIAN_QXLOG_PACKAGE_NAME qxlog)
set(CPACK_DEBIAN_QXLOG_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QXLOG_PACKAGE_DEPENDS "${QXCOMMON_RUNTIME_RANGE}")
set(CPACK_DEBIAN_QXLOG_DESCRIPTION
  "command-line companion of the qxcommon loggers
qxlog reaches the qxcommon loggers from the shell: it writes standard input
to dated, rolled log files, receives UDP logger datagrams, prints and sends
again the datagrams of fallback files, and removes old log files.")

if(QXCOMMON_DEBIAN_PACKAGES)
  find_program(QXCOMMON_GZIP gzip REQUIRED)
  set(QXCOMMON_PACKAGE_PER_COMPONENT
    runtime ${QXCOMMON_RUNTIME_PACKAGE} dev libqxcommon-dev qxlog qxlog)

  # The copyright file and the changelog of every package; the changelog
  # gzipped without a name or time in it, so that the file is the same on
  # every architecture (Multi-Arch: same asks that of shared paths).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
    ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  execute_process(COMMAND ${QXCOMMON_GZIP} -9nkf ${PROJECT_BINARY_DIR}/package/changelog
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/package/changelog")
  endif()
  set(pairs ${QXCOMMON_PACKAGE_PER_COMPONENT})
  while(pairs)
    list(POP_FRONT pairs component package)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        ${PROJECT_BINARY_DIR}/package/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${component})
  endwhile()

  # qxlog(1), which tools/qxlog installs as help2man makes it, gzipped in
  # place as Debian keeps man pages.
  if(QXLOG_MAN_PAGE)
    install(CODE "
      set(page \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/qxlog.1\")
      execute_process(COMMAND ${QXCOMMON_GZIP} -9nf \"\${page}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"gzip could not compress \${page}\")
      endif()" COMPONENT qxlog)
  endif()

  # The symbols of the nine exported functions, each since this version. A
  # host built against them depends on the library versions that accept it,
  # as the shlibs file says too.
  set(QXCOMMON_SYMBOL_NODE QXCOMMON_${PROJECT_VERSION_MAJOR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in ${PROJECT_BINARY_DIR}/package/symbols @ONLY)
  list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/package/symbols ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

  # What CPack cannot say itself, added to its packages afterwards.
  set(CPACK_QXCOMMON_MULTIARCH_SAME ${QXCOMMON_RUNTIME_PACKAGE} libqxcommon-dev)
  set(CPACK_QXCOMMON_LDCONFIG_PACKAGE ${QXCOMMON_RUNTIME_PACKAGE})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish.cmake)
endif()

include(CPack)
