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
# (lib/<triplet>), builds and packages. Files are stripped; dependencies on
# other packages are computed by dpkg-shlibdeps (Debian packages dpkg-dev
# and file).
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${PROJECT_BINARY_DIR}/package/shlibs @ONLY)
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

include(CPack)
