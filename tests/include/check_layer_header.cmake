# Compiles layer_host.cpp (-fsyntax-only) the ways hosts build it: case 0
# must compile without a warning, every other case must be refused for its
# printf-style format. A host below C++17 (C++14) must get exactly one
# error from the header, the one that says it needs C++17.
#   -DCXX=<compiler> -DINCLUDE_DIR=<common/include> -DSOURCE=<layer_host.cpp>
#   -DSTANDARDS=<c++17,c++20>  the standards case 0 is compiled with
#   -DMSVC_MODE=ON -DMINGW_CXX=<MinGW g++> -DSHIM=<header>: CXX is clang,
#     compiling for i686-pc-windows-msvc against the MinGW compiler's C and
#     C++ library headers, the shim included first
string(REPLACE "," ";" STANDARDS "${STANDARDS}")
set(flags -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I${INCLUDE_DIR})
if(MSVC_MODE)
  # The library headers the MinGW compiler searches, without GCC's own
  # builtin headers, which clang brings itself.
  execute_process(COMMAND ${MINGW_CXX} -xc++ -E -v -
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE rc)
  execute_process(COMMAND ${CXX} -print-resource-dir
    OUTPUT_VARIABLE resource OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc2)
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "cannot ask ${MINGW_CXX} or ${CXX} where their headers are")
  endif()
  string(REGEX REPLACE ".*#include <...> search starts here:\n" "" search "${search}")
  string(REGEX REPLACE "End of search list.*" "" search "${search}")
  string(REPLACE "\n" ";" search "${search}")
  set(system -nostdinc -isystem ${resource}/include)
  foreach(dir IN LISTS search)
    string(STRIP "${dir}" dir)
    if(dir STREQUAL "")
      continue()
    endif()
    file(REAL_PATH "${dir}" dir)
    if(dir MATCHES "/c\\+\\+" OR NOT dir MATCHES "/lib/gcc/")
      list(APPEND system -isystem ${dir})
    endif()
  endforeach()
  list(PREPEND flags --target=i686-pc-windows-msvc ${system} -include ${SHIM})
  set(STANDARDS c++17)
  set(cases 0 1 3)
else()
  set(cases 0 1 2 3 4)
endif()

set(failures "")
foreach(case IN LISTS cases)
  set(variants "")
  if(case EQUAL 0)
    foreach(standard IN LISTS STANDARDS)
      list(APPEND variants "-std=${standard}")
    endforeach()
    list(GET STANDARDS 0 first)
    list(APPEND variants "-std=${first} -DQXCOMMON_NO_FMT")
  else()
    # Without fmt, which the formats checked here do not need: it halves the
    # time of a compile.
    list(GET STANDARDS 0 first)
    set(variants "-std=${first} -DQXCOMMON_NO_FMT")
  endif()
  foreach(variant IN LISTS variants)
    separate_arguments(variant UNIX_COMMAND "${variant}")
    execute_process(COMMAND ${CXX} ${flags} ${variant} -DQXTEST_CASE=${case} ${SOURCE}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(case EQUAL 0)
      if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        string(APPEND failures "case 0 (${variant}) does not compile cleanly:\n${out}${err}\n")
      endif()
    elseif(rc EQUAL 0)
      string(APPEND failures "case ${case} compiles, though its format does not fit its arguments\n")
    elseif(NOT "${out}${err}" MATCHES "\\[-W[^]]*format")
      string(APPEND failures "case ${case} fails for another reason than its format:\n${out}${err}\n")
    endif()
  endforeach()
endforeach()
if(NOT MSVC_MODE)
  execute_process(COMMAND ${CXX} ${flags} -std=c++14 ${CMAKE_CURRENT_LIST_DIR}/cxx14_host.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "error:[^\n]*" errors "${out}${err}")
  list(LENGTH errors count)
  if(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT "${out}${err}" MATCHES "qxcommon.hpp needs C\\+\\+17 or later")
    string(APPEND failures "a C++14 host gets ${count} errors, not the one that asks for C++17:\n${out}${err}\n")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${CXX}: the layer compiles cleanly and its formats are checked (cases ${cases})")
