cmake_minimum_required(VERSION 3.25)
# Installs the Windows build at BUILD_DIR into a fresh PREFIX and checks the
# layout Windows hosts use: the DLL (and its PDB and DWARF file when the
# build has them) in bin/, both import libraries in lib/, the headers in
# include/.
# -DBUILD_DIR=<build> -DPREFIX=<prefix> -DBASE=<qxcommon or qxcommond>
# -DWITH_PDB=<ON or OFF>
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()
set(wanted bin/${BASE}.dll lib/${BASE}.lib lib/lib${BASE}.dll.a include/qxcommon.h
  include/qxcommon.hpp lib/cmake/qxcommon/qxcommonConfig.cmake lib/pkgconfig/qxcommon.pc)
if(WITH_PDB)
  list(APPEND wanted bin/${BASE}.pdb bin/${BASE}.debug)
endif()
foreach(file IN LISTS wanted)
  if(NOT EXISTS ${PREFIX}/${file})
    message(SEND_ERROR "not installed: ${file}")
  endif()
endforeach()
message(STATUS "installed into ${PREFIX}: ${wanted}")
