cmake_minimum_required(VERSION 3.25)
# Checks the debug information beside the DLL as debuggers find it: the DLL's
# debug directory names the PDB by its file name alone, with the PDB's own
# GUID and age; llvm-pdbutil reads every stream of the PDB; its public
# symbols hold the nine boundary functions and the loggers' operations; and
# the library's static functions (the assertion handler, the static
# initialisers) are named, with WITH_LINES (a DLL compiled with CodeView) as
# procedures with line tables that cover the library's sources, else as
# public symbols. The DLL's .gnu_debuglink names DEBUG_FILE, whose DWARF has
# the line tables of the library's sources, and gdb (given GDB) finds a line
# of the loggers through it.
# -DLIBRARY=<dll> -DPDB=<pdb> -DDEBUG_FILE=<the DWARF file>
# -DPDBUTIL=<llvm-pdbutil> -DREADOBJ=<llvm-readobj> -DOBJDUMP=<objdump>
# -DDWARFDUMP=<llvm-dwarfdump> -DGDB=<gdb, or empty> -DSOURCE_DIR=<the library's sources>
# -DWITH_LINES=<ON or OFF>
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

# Every stream, read whole: a reader that meets a stream it cannot parse
# says so ("Unexpected error processing ...") and goes on.
run(everything ${PDBUTIL} dump -all ${PDB})
if(everything MATCHES "Unexpected error[^\n]*")
  message(SEND_ERROR "llvm-pdbutil cannot read all of ${PDB}: ${CMAKE_MATCH_0}")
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

# Static functions: with CodeView, procedures of their modules
# ("S_LPROC32 [size = n] `name`"); else public symbols.
if(WITH_LINES)
  run(symbols ${PDBUTIL} dump -symbols ${PDB})
  set(statics "S_LPROC32 [^`]*`qx::`anonymous namespace'::DefaultHandler`"
              "S_LPROC32 [^`]*`_GLOBAL__sub_I_filelogger\\.cpp`")
  set(where "procedures")
else()
  set(symbols "${publics}")
  set(statics "S_PUB32 [^`]*`${SYMBOL_PREFIX}_ZN2qx12_GLOBAL__N_114DefaultHandlerE"
              "S_PUB32 [^`]*`${SYMBOL_PREFIX}_GLOBAL__sub_I_[^`]*CQxFileLogger")
  set(where "public symbols")
endif()
foreach(pattern IN LISTS statics)
  if(NOT symbols MATCHES "${pattern}")
    message(SEND_ERROR "the PDB's ${where} have none matching ${pattern}")
  endif()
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
# The DWARF beside the DLL: named by the DLL's .gnu_debuglink (a file name,
# then its CRC), with the line tables of the library's sources.
get_filename_component(debug_name ${DEBUG_FILE} NAME)
run(link ${OBJDUMP} -s -j .gnu_debuglink ${LIBRARY})
string(REPLACE "." "\\." debug_pattern "${debug_name}")
if(NOT link MATCHES " ${debug_pattern}\\.")
  message(SEND_ERROR "${LIBRARY} has no .gnu_debuglink naming ${debug_name}:\n${link}")
endif()
run(dwarf_lines ${DWARFDUMP} --debug-line ${DEBUG_FILE})
foreach(source IN ITEMS qxlogger/filelogger.cpp qxlogger/loggerthread.cpp qxlogger/udplogger.cpp)
  get_filename_component(source_name ${source} NAME)
  if(NOT dwarf_lines MATCHES "name: \"([^\"]*/)?${source_name}\"")
    message(SEND_ERROR "${DEBUG_FILE} has no lines of ${source}")
  endif()
endforeach()
# gdb finds that file through the link and answers a line of the loggers.
if(GDB)
  run(answer ${GDB} -batch -nx -ex "info line CQxFileLogger::Open" ${LIBRARY})
  if(NOT answer MATCHES "Line [0-9]+ of \"[^\"]*qxlogger/filelogger\\.cpp\"")
    message(SEND_ERROR "gdb finds no line of CQxFileLogger::Open in ${LIBRARY}:\n${answer}")
  endif()
else()
  message(STATUS "gdb is not installed: not asked for the DLL's lines")
endif()
message(STATUS "${pdb_name} belongs to ${LIBRARY}, reads whole and names the boundary's, the "
               "loggers' and static functions; ${debug_name} has the DWARF")
