# GCC's directory for the MinGW-w64 target QXCOMMON_MINGW_TRIPLE, as
# QXCOMMON_MINGW_GCC_DIR: it holds libstdc++, libgcc and the crtbegin.o and
# crtend.o that register the images' unwind tables with libgcc. clang does
# not find it by itself: it takes only plain version numbers for its name,
# not Debian's "12-posix".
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
# How clang links an image with lld against that runtime. -B: crtbegin.o and
# crtend.o from GCC's directory, not the MinGW-w64 ones that register no
# unwind tables (exceptions would then end the program). -pthread: GCC's C++
# runtime of the -posix variant needs winpthread (the DLL itself meets the
# calls on its own: common/src/platform/win32/dll/runtimehooks.cpp), which
# g++ links by itself and clang only when asked.
set(QXCOMMON_MINGW_LINK
  "-fuse-ld=lld -B${QXCOMMON_MINGW_GCC_DIR} -L${QXCOMMON_MINGW_GCC_DIR} -pthread")
