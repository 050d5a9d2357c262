# Checks one of the include rules of CONTRIBUTING.md on the tree at ROOT and
# fails (naming every file and line that breaks it) when the rule does not
# hold:
#
#   cmake -DRULE=os-headers -DROOT=DIR -P check_includes.cmake
#     No OS header above platform/: every C or C++ file of common/ outside
#     common/src/platform/posix/ and common/src/platform/win32/ includes
#     with <...> only a header of the C++ standard library (the public C++
#     layer may also include fmt's <fmt/format.h>, which the host supplies),
#     and nothing above those two folders includes a header of theirs.
#
#   cmake -DRULE=qxlog -DROOT=DIR -P check_includes.cmake
#     qxlog sees only the public header and qxlogger/logpath.h and
#     qxlogger/logstamp.h of the library: a file of tools/qxlog includes with
#     "..." only its own folder's files and those three, and nothing of
#     common/ with <...>; logpath.h and logstamp.h include only each other
#     and the C++ standard library, so qxlog sees nothing else through them.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}")
  message(FATAL_ERROR "ROOT must name the top of a source tree")
endif()

# The headers of the C++17 standard library, the C library's among them in
# their <cxxx> spelling.
set(standard_headers
  algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt complex condition_variable csetjmp csignal
  cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
  exception execution filesystem forward_list fstream functional future initializer_list
  iomanip ios iosfwd iostream istream iterator limits list locale map memory
  memory_resource mutex new numeric optional ostream queue random ratio regex
  scoped_allocator set shared_mutex sstream stack stdexcept streambuf string string_view
  system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
  utility valarray variant vector)

set(broken "")

# Appends to `broken` a line for `file`:`line` that breaks the rule.
macro(report file line what)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  string(APPEND broken "  ${shown}:${line}: ${what}\n")
endmacro()

# Sets `out_list` to one "line|kind|header" item for every #include of
# `file`; kind is "<" or "\"".
function(for_each_include file out_list)
  file(STRINGS "${file}" lines)
  set(found "")
  set(number 0)
  foreach(text IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(text MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      list(APPEND found "${number}|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out_list} "${found}" PARENT_SCOPE)
endfunction()

# Sets `line`, `kind` and `header` from one item of for_each_include.
macro(split_include entry)
  string(REPLACE "|" ";" include_fields "${entry}")
  list(GET include_fields 0 line)
  list(GET include_fields 1 kind)
  list(GET include_fields 2 header)
endmacro()

if(RULE STREQUAL "os-headers")
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${ROOT}/common/*.h" "${ROOT}/common/*.hpp" "${ROOT}/common/*.cpp" "${ROOT}/common/*.c")
  list(FILTER files EXCLUDE REGEX "/common/src/platform/(posix|win32)/")
  if(NOT files)
    message(FATAL_ERROR "no source files below ${ROOT}/common")
  endif()
  foreach(file IN LISTS files)
    for_each_include("${file}" includes)
    foreach(entry IN LISTS includes)
      split_include("${entry}")
      if(kind STREQUAL "<")
        if(header IN_LIST standard_headers)
          continue()
        endif()
        if(header STREQUAL "fmt/format.h" AND file MATCHES "/common/include/qxcommon\\.hpp$")
          continue()
        endif()
        report("${file}" "${line}" "includes <${header}>, which is no C++ standard header")
      elseif(header MATCHES "(^|/)platform/(posix|win32)/|^(posix|win32)/")
        report("${file}" "${line}" "includes \"${header}\" of an OS's folder")
      endif()
    endforeach()
  endforeach()
  set(rule_text "no OS header above platform/")
elseif(RULE STREQUAL "qxlog")
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${ROOT}/tools/qxlog/*.h" "${ROOT}/tools/qxlog/*.cpp")
  if(NOT files)
    message(FATAL_ERROR "no source files below ${ROOT}/tools/qxlog")
  endif()
  set(library_headers qxcommon.h qxlogger/logpath.h qxlogger/logstamp.h)
  foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    for_each_include("${file}" includes)
    foreach(entry IN LISTS includes)
      split_include("${entry}")
      if(kind STREQUAL "\"")
        if(header IN_LIST library_headers OR
            (NOT header MATCHES "\\.\\." AND EXISTS "${folder}/${header}"))
          continue()
        endif()
        report("${file}" "${line}" "includes \"${header}\", neither qxlog's own nor one it may see")
      elseif(EXISTS "${ROOT}/common/src/${header}" OR EXISTS "${ROOT}/common/include/${header}")
        report("${file}" "${line}" "includes <${header}> of the library's tree")
      endif()
    endforeach()
  endforeach()
  # What qxlog sees through the two internal headers.
  foreach(name logpath.h logstamp.h)
    set(file "${ROOT}/common/src/qxlogger/${name}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "no ${file}")
    endif()
    for_each_include("${file}" includes)
    foreach(entry IN LISTS includes)
      split_include("${entry}")
      if(kind STREQUAL "<" AND header IN_LIST standard_headers)
        continue()
      endif()
      if(kind STREQUAL "\"" AND (header STREQUAL "qxlogger/logpath.h" OR
          header STREQUAL "qxlogger/logstamp.h"))
        continue()
      endif()
      if(kind STREQUAL "<")
        set(spelled "<${header}>")
      else()
        set(spelled "\"${header}\"")
      endif()
      report("${file}" "${line}" "includes ${spelled}, which qxlog would see through it")
    endforeach()
  endforeach()
  set(rule_text "qxlog sees only the public header and qxlogger/logpath.h and logstamp.h")
else()
  message(FATAL_ERROR "RULE must be os-headers or qxlog")
endif()

list(LENGTH files checked)
if(NOT broken STREQUAL "")
  message(FATAL_ERROR "The rule \"${rule_text}\" does not hold:\n${broken}"
    "(CONTRIBUTING.md says why the rule holds.)")
endif()
message(STATUS "\"${rule_text}\" holds in ${checked} files")
