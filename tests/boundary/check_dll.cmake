cmake_minimum_required(VERSION 3.25)
# Checks the DLL's headers with objdump: the export table holds exactly the
# nine boundary functions under their plain names and the DLL's own name; the
# import table names system DLLs only (no MinGW runtime); the OS and subsystem
# version are Windows Vista's (6.0), the first to have every function the DLL
# imports, and the image version is the interface's 5.0; it is a Windows GUI
# image with ASLR and DEP; it carries no debug sections and no symbol table
# (its debug information is in its PDB and its .debug file); its link map
# shows no member of the POSIX thread library (winpthread): the C++ runtime's
# thread calls are the library's own (runtimehooks.cpp).
# -DLIBRARY=<path> -DNAME=<expected file name> -DOBJDUMP=<objdump> -DMAP=<link map>
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)
# What a Windows machine has of its own.
set(system_dlls kernel32.dll msvcrt.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()

# The export directory: "Name <rva> <dll name>", then the name pointer table
# as lines "\t[   n] name" between "[Ordinal/Name Pointer] Table" and an empty
# line.
if(NOT headers MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]+)\n")
  message(FATAL_ERROR "no export directory in ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL NAME)
  message(SEND_ERROR "the export directory names ${CMAKE_MATCH_1}, expected ${NAME}")
endif()
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "no export name table in ${LIBRARY}")
endif()
string(SUBSTRING "${headers}" ${at} -1 table)
string(FIND "${table}" "\n\n" end)
string(SUBSTRING "${table}" 0 ${end} table)
string(REPLACE "\n" ";" lines "${table}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
  message(SEND_ERROR "the export table of ${LIBRARY} is not the nine boundary functions:\n"
                     "  exported: ${exported}")
endif()

# The import directory: one "DLL Name: <name>" line per imported DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
set(imported "")
foreach(entry IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  list(APPEND imported "${dll}")
  if(NOT dll IN_LIST system_dlls)
    message(SEND_ERROR "${LIBRARY} imports ${dll}, which is no system DLL")
  endif()
endforeach()
if(NOT imported)
  message(SEND_ERROR "no import table found in ${LIBRARY}")
endif()
foreach(field IN ITEMS OSystemVersion:6.0 SubsystemVersion:6.0 ImageVersion:5.0)
  string(REGEX MATCH "^([A-Za-z]+):([0-9]+)\\.([0-9]+)$" matched "${field}")
  set(name ${CMAKE_MATCH_1})
  set(want "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  if(NOT headers MATCHES "\nMajor${name}[ \t]+([0-9]+)\n" )
    message(FATAL_ERROR "no Major${name} in the headers of ${LIBRARY}")
  endif()
  set(major ${CMAKE_MATCH_1})
  if(NOT headers MATCHES "\nMinor${name}[ \t]+([0-9]+)\n")
    message(FATAL_ERROR "no Minor${name} in the headers of ${LIBRARY}")
  endif()
  if(NOT "${major}.${CMAKE_MATCH_1}" STREQUAL want)
    message(SEND_ERROR "${name} of ${LIBRARY} is ${major}.${CMAKE_MATCH_1}, expected ${want}")
  endif()
endforeach()

# Both DLLs are Windows GUI images, as MSVC's linker makes DLLs, and may be
# loaded anywhere (ASLR) into memory that is not executable (DEP).
if(NOT headers MATCHES "\nSubsystem[ \t]+00000002[ \t]+\\(Windows GUI\\)")
  message(SEND_ERROR "${LIBRARY} is not a Windows GUI image")
endif()
foreach(flag IN ITEMS DYNAMIC_BASE NX_COMPAT)
  if(NOT headers MATCHES "\n[ \t]+${flag}\n")
    message(SEND_ERROR "${LIBRARY} lacks the DLL characteristic ${flag}")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -h -t ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h -t failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\n +[0-9]+ \\.debug[^ ]*" debug "${sections}")
if(debug)
  message(SEND_ERROR "${LIBRARY} still carries debug sections:${debug}")
endif()
if(NOT sections MATCHES "SYMBOL TABLE:\nno symbols")
  message(SEND_ERROR "${LIBRARY} still has a symbol table")
endif()
file(READ ${MAP} map)
string(REGEX MATCHALL "[A-Za-z0-9_-]*winpthread[A-Za-z0-9_-]*\\.o" pthread_members "${map}")
if(pthread_members)
  list(REMOVE_DUPLICATES pthread_members)
  message(SEND_ERROR "${LIBRARY} links the POSIX thread library: ${pthread_members}")
endif()
if(NOT map MATCHES "runtimehooks\\.cpp\\.obj")
  message(SEND_ERROR "${MAP} shows no runtimehooks.cpp: is it the map of ${LIBRARY}?")
endif()
message(STATUS "${NAME} exports exactly the nine boundary functions, imports ${imported}, "
               "is made for Windows 6.0, is stripped and links no POSIX thread library")
