# 64-bit Windows (x64): clang and lld for x86_64-w64-mingw32
# (mingw-clang.cmake), which write the DLL's CodeView debug information into
# a PDB. On x64 clang and g++ pass arguments alike, so clang's objects and
# GCC's C++ runtime, linked in statically, go together.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QXCOMMON_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
