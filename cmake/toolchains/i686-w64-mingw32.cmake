# 32-bit Windows (x86): MinGW-w64's g++ (Debian's g++-mingw-w64-i686 and
# gcc-mingw-w64-i686, their -posix variant: its C++ runtime has std::thread
# and std::mutex, which the tests need). The programs are linked by GNU ld;
# the DLL by lld, through clang's driver (QXCOMMON_DLL_LINK_DRIVER, used by
# common/CMakeLists.txt), since GNU ld's PDB is one that PDB readers cannot
# read whole.
#
# Not compiled by clang, as x64 is (mingw-clang.cmake): on x86 clang and g++
# disagree on how an argument of an empty class is passed (g++ gives it a
# stack slot, clang none), and member functions pop their own arguments
# there (__thiscall), so a call between the two compilers' code through such
# a function leaves the stack four bytes off. GCC's C++ runtime, linked in
# statically, has such functions that the library's and the tests' objects
# also instantiate: std::basic_string<char>::_M_construct<const char*> and
# its wchar_t twin, which take a std::forward_iterator_tag, are defined in
# libstdc++'s string-inst.o and wstring-inst.o and again by clang in every
# object that builds a string from a pointer range without inlining the call
# (at -O0 always), and the linker keeps one copy for both compilers'
# callers. clang's Debug test programs crashed before main so.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QXCOMMON_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QXCOMMON_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QXCOMMON_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QXCOMMON_MINGW_TRIPLE}-windres)

# The DLL's link: clang's driver for MinGW with lld against GCC's runtime,
# as for x64.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc-dir.cmake)
find_program(QXCOMMON_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(QXCOMMON_DLL_LINK_DRIVER
  "${QXCOMMON_CLANGXX} --target=${QXCOMMON_MINGW_TRIPLE} --sysroot=/usr/${QXCOMMON_MINGW_TRIPLE} ${QXCOMMON_MINGW_LINK}")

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
