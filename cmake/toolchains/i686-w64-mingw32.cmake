# Cross-compiles for 32-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-i686 and gcc-mingw-w64-i686). The -posix variants are used:
# their C++ runtime has std::thread and std::mutex, which the tests need.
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
