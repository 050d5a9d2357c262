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
  # "<address> <type> <name>[@version]"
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

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT headers MATCHES "SONAME +([^\n ]+)")
  message(FATAL_ERROR "no SONAME in ${LIBRARY}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "SONAME is ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
message(STATUS "exactly the nine boundary functions are exported; SONAME ${SONAME}")
