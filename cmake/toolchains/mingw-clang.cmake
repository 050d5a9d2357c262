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
include(${CMAKE_CURRENT_LIST_DIR}/mingw-gcc-dir.cmake)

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
