# 32-bit Windows (x86): MinGW-w64's g++ and GNU ld (Debian's
# g++-mingw-w64-i686 and gcc-mingw-w64-i686, their -posix variant: its C++
# runtime has std::thread and std::mutex, which the tests need). GNU ld
# writes the PDB beside the DLL.
#
# Not clang, as for x64 (mingw-clang.cmake): on x86 clang and g++ disagree on
# how a member function takes an argument of an empty class (g++ gives it a
# stack slot, clang none, so the callee pops four bytes more or fewer than
# its caller pushed), and GCC's C++ runtime, linked in statically, shares
# such functions with the library's and the tests' objects (std::string's
# _M_construct with its iterator tag): clang's Debug test programs crashed
# before main.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QXCOMMON_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QXCOMMON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QXCOMMON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QXCOMMON_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QXCOMMON_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through wine-run.sh (see there).
find_program(QXCOMMON_WINE wine)
if(QXCOMMON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
