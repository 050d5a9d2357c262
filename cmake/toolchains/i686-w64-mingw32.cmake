# 32-bit Windows (x86): clang and lld for i686-w64-mingw32 (mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QXCOMMON_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
