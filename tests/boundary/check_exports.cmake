# Checks the shared library's dynamic symbol table and SONAME.
# -DLIBRARY=<path> -DSONAME=<expected> -DNM=<nm> -DOBJDUMP=<objdump>
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D failed on ${LIBRARY}")
endif()

set(defined "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]". The version node itself shows as
  # an absolute symbol of its name (llvm-nm adds its version), which is no
  # function.
  if(line MATCHES "^[0-9a-fA-F]+ +A +QXCOMMON_5(@@QXCOMMON_5)?$")
    continue()
  endif()
  if(line MATCHES "^[0-9a-fA-F]+ +([A-Za-z]) +([^ @]+)")
    list(APPEND defined "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
      message(SEND_ERROR "${CMAKE_MATCH_2} is defined as '${CMAKE_MATCH_1}', not as code (T)")
    endif()
  endif()
endforeach()
list(SORT defined)
list(REMOVE_DUPLICATES defined)

if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(defined)
    list(REMOVE_ITEM missing ${defined})
  endif()
  message(FATAL_ERROR "dynamic symbols of ${LIBRARY} differ from the nine boundary functions\n"
                      "  not exported: ${missing}\n  exported besides: ${extra}")
endif()

# Each of them is bound to the version node QXCOMMON_5 (objdump -T:
# "<address> g DF .text <size> QXCOMMON_5 <name>"), and no other version is
# defined but the library's own base entry.
execute_process(COMMAND ${OBJDUMP} -T ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -T failed on ${LIBRARY}")
endif()
foreach(name IN LISTS expected)
  if(NOT dynamic MATCHES "[ \t]QXCOMMON_5[ \t]+${name}\n")
    message(SEND_ERROR "${name} is not exported under the version QXCOMMON_5")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT headers MATCHES "SONAME +([^\n ]+)")
  message(FATAL_ERROR "no SONAME in ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "SONAME is ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
string(REGEX MATCH "Version definitions:\n([^\n]+\n)+" definitions "${headers}")
string(REGEX MATCHALL "\n[0-9]+ 0x[0-9a-fA-F]+ 0x[0-9a-fA-F]+ [^\n]+" versions "${definitions}")
set(defined_versions "")
foreach(version IN LISTS versions)
  string(REGEX REPLACE ".* " "" version "${version}")
  list(APPEND defined_versions "${version}")
endforeach()
# The first definition is the base entry, named after the SONAME.
if(NOT defined_versions STREQUAL "${SONAME};QXCOMMON_5")
  message(FATAL_ERROR "the versions defined are [${defined_versions}], not [${SONAME};QXCOMMON_5]")
endif()
message(STATUS "exactly the nine boundary functions are exported, as QXCOMMON_5; SONAME ${SONAME}")
