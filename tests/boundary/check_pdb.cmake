cmake_minimum_required(VERSION 3.25)
# Checks the PDB beside the DLL as a Windows debugger finds it: the DLL's
# debug directory names the PDB by its file name alone, with the PDB's own
# GUID and age; the PDB's public symbols hold the nine boundary functions
# and the loggers' operations, and, with WITH_LINES (a DLL compiled with
# CodeView), its line tables cover the library's sources.
# -DLIBRARY=<dll> -DPDB=<pdb> -DPDBUTIL=<llvm-pdbutil> -DREADOBJ=<llvm-readobj>
# -DSOURCE_DIR=<the library's sources> -DWITH_LINES=<ON or OFF>
# -DSYMBOL_PREFIX=<"_" on x86, where C names are decorated so; else empty>
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(pdb_name ${PDB} NAME)

# The debug directory: "PDBGUID: (16 bytes)", "PDBAge: n", "PDBFileName: x".
run(directory ${READOBJ} --coff-debug-directory ${LIBRARY})
if(NOT directory MATCHES "PDBGUID: \\(([0-9A-F ]+)\\)")
  message(FATAL_ERROR "${LIBRARY} names no PDB:\n${directory}")
endif()
string(REPLACE " " ";" bytes "${CMAKE_MATCH_1}")
if(NOT directory MATCHES "PDBAge: ([0-9]+)")
  message(FATAL_ERROR "no PDB age in the debug directory of ${LIBRARY}")
endif()
set(dll_age ${CMAKE_MATCH_1})
if(NOT directory MATCHES "PDBFileName: ([^\n]+)\n")
  message(FATAL_ERROR "no PDB file name in the debug directory of ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL pdb_name)
  message(SEND_ERROR "${LIBRARY} names its PDB \"${CMAKE_MATCH_1}\", expected \"${pdb_name}\"")
endif()
# The GUID's text form: its first three fields are little-endian numbers.
set(order 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 11 12 13 14 15)
set(dll_guid "")
foreach(i IN LISTS order)
  if(i STREQUAL "-")
    string(APPEND dll_guid "-")
  else()
    list(GET bytes ${i} byte)
    string(APPEND dll_guid "${byte}")
  endif()
endforeach()

run(summary ${PDBUTIL} dump -summary ${PDB})
if(NOT summary MATCHES "GUID: {([0-9A-F-]+)}" OR NOT CMAKE_MATCH_1 STREQUAL dll_guid)
  message(SEND_ERROR "the PDB's GUID is not the one the DLL names (${dll_guid}):\n${summary}")
endif()
if(NOT summary MATCHES "Age: ([0-9]+)" OR NOT CMAKE_MATCH_1 STREQUAL dll_age)
  message(SEND_ERROR "the PDB's age is not the DLL's (${dll_age})")
endif()

# Public symbols: "S_PUB32 [size = n] `name`".
run(publics ${PDBUTIL} dump -publics ${PDB})
string(REGEX MATCHALL "S_PUB32 [^`]*`[^`]+`" records "${publics}")
set(names "")
foreach(record IN LISTS records)
  string(REGEX REPLACE "^[^`]*`([^`]+)`$" "\\1" name "${record}")
  list(APPEND names "${name}")
endforeach()
foreach(function IN LISTS expected)
  if(NOT "${SYMBOL_PREFIX}${function}" IN_LIST names)
    message(SEND_ERROR "the PDB has no public symbol ${SYMBOL_PREFIX}${function}")
  endif()
endforeach()
# The loggers' operations, by their C++ names (the DLL is built with the
# Itanium C++ ABI of MinGW: 13CQxFileLogger9WriteText...).
foreach(class IN ITEMS CQxFileLogger CQxUdpLogger)
  string(LENGTH ${class} length)
  foreach(operation IN ITEMS WriteText WriteBinary Open Release)
    string(LENGTH ${operation} olength)
    if(NOT publics MATCHES "`${SYMBOL_PREFIX}_ZN${length}${class}${olength}${operation}E")
      message(SEND_ERROR "the PDB has no public symbol for ${class}::${operation}")
    endif()
  endforeach()
endforeach()

# Line tables: the files of the library's modules.
if(WITH_LINES)
  run(files ${PDBUTIL} dump -files ${PDB})
  foreach(source IN ITEMS qxlogger/filelogger.cpp qxlogger/loggerthread.cpp
                          qxlogger/udplogger.cpp)
    string(FIND "${files}" "${SOURCE_DIR}/${source}" at)
    if(at LESS 0)
      message(SEND_ERROR "the PDB has no lines of ${SOURCE_DIR}/${source}")
    endif()
  endforeach()
endif()
message(STATUS "${pdb_name} belongs to ${LIBRARY} and has the boundary's and the loggers' symbols")
