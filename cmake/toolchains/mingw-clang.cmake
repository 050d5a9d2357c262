# Cross-compiles for Windows with clang in MinGW mode and lld, against the
# MinGW-w64 runtime, headers and import libraries and GCC's C++ runtime of
# Debian's g++-mingw-w64 packages (their -posix variant: its C++ runtime has
# std::thread and std::mutex, which the tests need). Included by the
# toolchain file of x64, which sets QXCOMMON_MINGW_TRIPLE first (x86 is built
# by g++: see i686-w64-mingw32.cmake).
#
# clang and lld write CodeView debug information into a PDB beside each
# image, which Windows debuggers read (see common/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)

set(QXCOMMON_MINGW_ROOT /usr/${QXCOMMON_MINGW_TRIPLE})
# GCC's directory for the target, which holds libstdc++, libgcc and the
# crtbegin.o and crtend.o that register the images' unwind tables with
# libgcc. clang does not find it by itself: it takes only plain version
# numbers for its name, not Debian's "12-posix".
file(GLOB QXCOMMON_MINGW_GCC_DIRS LIST_DIRECTORIES true
  /usr/lib/gcc/${QXCOMMON_MINGW_TRIPLE}/*-posix)
list(SORT QXCOMMON_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
set(QXCOMMON_MINGW_GCC_DIR "")
if(QXCOMMON_MINGW_GCC_DIRS)
  list(GET QXCOMMON_MINGW_GCC_DIRS 0 QXCOMMON_MINGW_GCC_DIR)
endif()
if(NOT IS_DIRECTORY "${QXCOMMON_MINGW_GCC_DIR}/include/c++")
  message(FATAL_ERROR "no GCC C++ runtime for ${QXCOMMON_MINGW_TRIPLE} below /usr/lib/gcc "
                      "(Debian's g++-mingw-w64-*-posix)")
endif()

set(CMAKE_SYSROOT ${QXCOMMON_MINGW_ROOT})
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${QXCOMMON_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${QXCOMMON_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${QXCOMMON_MINGW_TRIPLE}-windres)
# lld reads only archives with a symbol index that knows COFF objects.
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
# The DLL checks read GNU objdump's listing of the PE headers.
set(CMAKE_OBJDUMP ${QXCOMMON_MINGW_TRIPLE}-objdump)

set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${QXCOMMON_MINGW_GCC_DIR}/include/c++
  ${QXCOMMON_MINGW_GCC_DIR}/include/c++/${QXCOMMON_MINGW_TRIPLE}
  ${QXCOMMON_MINGW_GCC_DIR}/include/c++/backward)
# -B: crtbegin.o and crtend.o from GCC's directory, not the MinGW-w64 ones
# that register no unwind tables (exceptions would then end the program).
# -pthread: GCC's C++ runtime of the -posix variant needs winpthread, which
# g++ links by itself and clang only when asked.
set(QXCOMMON_MINGW_LINK
  "-fuse-ld=lld -B${QXCOMMON_MINGW_GCC_DIR} -L${QXCOMMON_MINGW_GCC_DIR} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${QXCOMMON_MINGW_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${QXCOMMON_MINGW_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${QXCOMMON_MINGW_LINK}")

set(CMAKE_FIND_ROOT_PATH ${QXCOMMON_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through wine-run.sh (see there).
find_program(QXCOMMON_WINE wine)
if(QXCOMMON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
