# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# set in cmake/packaging.cmake): adds to them what CPack's DEB generator
# cannot say, and rebuilds each with dpkg-deb.
#   - Multi-Arch: same on the packages of CPACK_QXCOMMON_MULTIARCH_SAME.
#   - CPACK_QXCOMMON_LDCONFIG_PACKAGE runs ldconfig through its trigger file
#     (added by CPack as a control file) alone: the postinst and postrm CPack
#     writes for a library, which only call ldconfig, are removed.
# A package whose control files are not what this expects fails the build.
find_program(DPKG_DEB dpkg-deb REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed:\n${out}${err}")
  endif()
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND ${DPKG_DEB} --field ${deb} Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR package STREQUAL "")
    message(FATAL_ERROR "dpkg-deb cannot read the name of ${deb}")
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  run(${DPKG_DEB} --raw-extract ${deb} ${tree})
  set(control_dir ${tree}/DEBIAN)

  if(package IN_LIST CPACK_QXCOMMON_MULTIARCH_SAME)
    file(READ ${control_dir}/control control)
    if(control MATCHES "\nMulti-Arch:")
      message(FATAL_ERROR "${package} has a Multi-Arch field already")
    endif()
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
    if(NOT control MATCHES "\nMulti-Arch: same\n")
      message(FATAL_ERROR "${package}'s control file has no Architecture field")
    endif()
    file(WRITE ${control_dir}/control "${control}")
  endif()

  if(package STREQUAL CPACK_QXCOMMON_LDCONFIG_PACKAGE)
    if(NOT EXISTS ${control_dir}/triggers)
      message(FATAL_ERROR "${package} has no triggers file")
    endif()
    foreach(script postinst postrm)
      if(EXISTS ${control_dir}/${script})
        file(STRINGS ${control_dir}/${script} lines)
        # What CPack writes: a shell, set -e, and ldconfig within one if.
        list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ .*\\]; then|[ \t]*ldconfig|fi|)$")
        if(lines)
          message(FATAL_ERROR "${package}'s ${script} does more than call ldconfig: ${lines}")
        endif()
        file(REMOVE ${control_dir}/${script})
      endif()
    endforeach()
  endif()

  run(${DPKG_DEB} --root-owner-group --build ${tree} ${deb})
  file(REMOVE_RECURSE ${tree})
endforeach()
