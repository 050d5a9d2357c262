# The include checks themselves, on small trees of their own: each check
# must fail on every way of breaking its rule, name the file and line, and
# pass on a tree that keeps it.
#
#   cmake -DCHECK=check_includes.cmake -DSCRATCH=DIR -P check_includes_test.cmake
cmake_minimum_required(VERSION 3.25)

string(RANDOM LENGTH 8 suffix)
set(base "${SCRATCH}/qxrules-${suffix}")
file(REMOVE_RECURSE "${base}")

set(failures "")
set(case_number 0)

# The tree every case starts from: it keeps both rules.
function(write_clean_tree root)
  file(WRITE "${root}/common/include/qxcommon.h" "#include <cstdint>\n")
  file(WRITE "${root}/common/include/qxcommon.hpp"
    "#include <string>\n#include \"qxcommon.h\"\n#include <fmt/format.h>\n")
  file(WRITE "${root}/common/src/platform/platform.h" "#include <atomic>\n")
  file(WRITE "${root}/common/src/platform/common.cpp" "#include \"platform/platform.h\"\n")
  file(WRITE "${root}/common/src/platform/posix/file.cpp"
    "#include <unistd.h>\n#include \"platform/posix/kernelclock.h\"\n")
  file(WRITE "${root}/common/src/platform/posix/kernelclock.h" "#include <time.h>\n")
  file(WRITE "${root}/common/src/platform/win32/file.cpp" "#include <windows.h>\n")
  file(WRITE "${root}/common/src/qxlogger/logstamp.h" "#include <ctime>\n")
  file(WRITE "${root}/common/src/qxlogger/logpath.h"
    "#include <cstdio>\n#include \"qxlogger/logstamp.h\"\n")
  file(WRITE "${root}/common/src/qxlogger/entrybuffer.h" "#include <cstddef>\n")
  file(WRITE "${root}/common/src/qxlogger/basiclogger.h"
    "#include \"platform/platform.h\"\n#include \"qxlogger/logpath.h\"\n")
  file(WRITE "${root}/tools/qxlog/cli.h" "#include <string>\n")
  file(WRITE "${root}/tools/qxlog/filelog.cpp"
    "#include <fcntl.h>\n#include \"cli.h\"\n#include \"qxcommon.h\"\n"
    "#include \"qxlogger/logpath.h\"\n#include \"qxlogger/logstamp.h\"\n")
endfunction()

# One case: the clean tree with `file` (relative) written as `content`, then
# RULE checked; `expect` is "holds" or the text the failure must show.
function(check_case rule file content expect)
  math(EXPR number "${case_number} + 1")
  set(case_number ${number} PARENT_SCOPE)
  set(root "${base}/${number}")
  write_clean_tree("${root}")
  if(NOT file STREQUAL "")
    file(WRITE "${root}/${file}" "// a comment\n${content}\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DRULE=${rule} -DROOT=${root} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(what "${rule}, ${file}: ${content}")
  if(expect STREQUAL "holds")
    if(NOT result EQUAL 0)
      string(APPEND failures "  ${what}: failed on a tree that keeps the rule:\n${output}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "  ${what}: passed, but the rule is broken\n")
  else()
    string(FIND "${output}" "${expect}" at)
    if(at EQUAL -1)
      string(APPEND failures "  ${what}: failed without naming \"${expect}\":\n${output}\n")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_case(os-headers "" "" holds)
check_case(qxlog "" "" holds)
# An OS header in each kind of place above the OS folders.
check_case(os-headers common/src/directory.cpp "#include <unistd.h>"
  "common/src/directory.cpp:2: includes <unistd.h>")
check_case(os-headers common/src/platform/common.cpp "#include <windows.h>"
  "common/src/platform/common.cpp:2: includes <windows.h>")
check_case(os-headers common/include/qxcommon.h "  #  include <sys/types.h>"
  "common/include/qxcommon.h:2: includes <sys/types.h>")
check_case(os-headers common/src/qxlogger/hostqueue.h "#include <pthread.h>"
  "common/src/qxlogger/hostqueue.h:2: includes <pthread.h>")
# fmt is for the public C++ layer alone.
check_case(os-headers common/src/qxlogger/udplogger.cpp "#include <fmt/format.h>"
  "common/src/qxlogger/udplogger.cpp:2: includes <fmt/format.h>")
# An OS folder's header reached from above.
check_case(os-headers common/src/qxlogger/loggerthread.cpp
  "#include \"platform/posix/kernelclock.h\""
  "common/src/qxlogger/loggerthread.cpp:2: includes \"platform/posix/kernelclock.h\"")
check_case(os-headers common/src/platform/seamtable.cpp "#include \"win32/runtimethreads.h\""
  "common/src/platform/seamtable.cpp:2: includes \"win32/runtimethreads.h\"")
# The OS folders themselves may include what they need.
check_case(os-headers common/src/platform/win32/thread.cpp "#include <process.h>" holds)
# qxlog reaching an internal header, directly or through logpath.h.
check_case(qxlog tools/qxlog/prune.cpp "#include \"qxlogger/basiclogger.h\""
  "tools/qxlog/prune.cpp:2: includes \"qxlogger/basiclogger.h\"")
check_case(qxlog tools/qxlog/recv.cpp "#include \"platform/platform.h\""
  "tools/qxlog/recv.cpp:2: includes \"platform/platform.h\"")
check_case(qxlog tools/qxlog/send.cpp "#include \"../../common/src/platform/platform.h\""
  "tools/qxlog/send.cpp:2: includes \"../../common/src/platform/platform.h\"")
check_case(qxlog tools/qxlog/pipe.cpp "#include <qxlogger/entrybuffer.h>\n"
  "tools/qxlog/pipe.cpp:2: includes <qxlogger/entrybuffer.h>")
check_case(qxlog common/src/qxlogger/logpath.h "#include \"platform/platform.h\""
  "common/src/qxlogger/logpath.h:2: includes \"platform/platform.h\"")
check_case(qxlog common/src/qxlogger/logstamp.h "#include <unistd.h>"
  "common/src/qxlogger/logstamp.h:2: includes <unistd.h>")
# qxlog's own files and the OS's headers are its to include.
check_case(qxlog tools/qxlog/decode.cpp "#include <sys/stat.h>\n#include \"cli.h\"" holds)

file(REMOVE_RECURSE "${base}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The include checks missed what they are there to find:\n${failures}")
endif()
message(STATUS "${case_number} cases: every broken rule was found, every kept one passed")
