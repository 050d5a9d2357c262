# The build of the Debian packages (the deb preset turns QXCOMMON_DEBIAN_PACKAGES
# on): compiled and linked with the flags Debian builds its own packages with,
# as dpkg-buildflags gives them with every hardening feature on (stack
# protector, _FORTIFY_SOURCE=2, -z relro and -z now, format checks), and
# installed as Debian lays a package out (cmake/install.cmake and
# cmake/packaging.cmake read the option). Included before any target is made,
# so every target gets the flags.
option(QXCOMMON_DEBIAN_PACKAGES
  "Build and install for the Debian packages: dpkg-buildflags' hardening flags, a .pc with a literal prefix, a gzipped man page, copyright and changelog files" OFF)
if(NOT QXCOMMON_DEBIAN_PACKAGES)
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "QXCOMMON_DEBIAN_PACKAGES: Debian packages are built on Linux only")
endif()

find_program(QXCOMMON_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QXCOMMON_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "QXCOMMON_DEBIAN_PACKAGES needs dpkg-buildflags (Debian: dpkg-dev)")
endif()
# Run from the top of the source tree, so that its -ffile-prefix-map names
# the tree and the binaries carry no path of this machine.
function(qxcommon_debian_flags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${QXCOMMON_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
qxcommon_debian_flags(CPPFLAGS QXCOMMON_DEB_CPPFLAGS)
qxcommon_debian_flags(CXXFLAGS QXCOMMON_DEB_CXXFLAGS)
qxcommon_debian_flags(LDFLAGS QXCOMMON_DEB_LDFLAGS)
# CMake has no preprocessor flags of their own: they go with the compiler's.
# _FORTIFY_SOURCE makes glibc mark more calls warn_unused_result, also where
# a result is dropped on purpose, and g++ warns through a (void) cast: those
# warnings stay warnings here.
string(APPEND CMAKE_CXX_FLAGS " ${QXCOMMON_DEB_CPPFLAGS} ${QXCOMMON_DEB_CXXFLAGS} -Wno-error=unused-result")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${QXCOMMON_DEB_LDFLAGS}")
endforeach()
message(STATUS "Debian build flags: ${QXCOMMON_DEB_CPPFLAGS} ${QXCOMMON_DEB_CXXFLAGS}; linker: ${QXCOMMON_DEB_LDFLAGS}")

# The install's strip (CPACK_STRIP_FILES) removes the .comment and .note
# sections as well, as Debian strips its binaries.
find_program(QXCOMMON_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED NO_CACHE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/strip.in ${PROJECT_BINARY_DIR}/package/strip
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_STRIP ${PROJECT_BINARY_DIR}/package/strip)
