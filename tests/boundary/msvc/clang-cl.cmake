# The MSVC-mode toolchain of the Windows host tests: clang-cl and lld-link
# for QXTEST_MSVC_TARGET (i686-pc-windows-msvc or x86_64-pc-windows-msvc),
# which give a program MSVC's language, vtables, calling conventions and
# linking, but without MSVC's headers, C runtime and Windows SDK, which this
# machine lacks: only the compiler's freestanding headers and the small
# standard headers beside this file (-I), no exceptions, no RTTI and no
# security cookie. A
# program built with it has an entry point of its own (/entry), and whoever
# configures names the system import libraries in CMAKE_CXX_STANDARD_LIBRARIES,
# as the Windows SDK's would be. Nothing can be linked while CMake checks the
# compiler, so its checks build static libraries.
set(CMAKE_SYSTEM_NAME Windows)
if(QXTEST_MSVC_TARGET MATCHES "^i686-")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QXTEST_MSVC_TARGET)

find_program(QXTEST_CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
find_program(QXTEST_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(QXTEST_LLVM_LIB NAMES llvm-lib llvm-lib-14 REQUIRED)
find_program(QXTEST_LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
find_program(QXTEST_LLVM_MT NAMES llvm-mt llvm-mt-14 REQUIRED)
set(CMAKE_C_COMPILER ${QXTEST_CLANG_CL})
set(CMAKE_CXX_COMPILER ${QXTEST_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${QXTEST_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${QXTEST_MSVC_TARGET})
set(CMAKE_LINKER ${QXTEST_LLD_LINK})
set(CMAKE_AR ${QXTEST_LLVM_LIB})
set(CMAKE_RC_COMPILER ${QXTEST_LLVM_RC})
set(CMAKE_MT ${QXTEST_LLVM_MT})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# In the cache already, so that the MSVC platform's defaults (exceptions,
# RTTI, the security cookie, all of the C runtime's) do not come after them.
set(CMAKE_C_FLAGS "/DWIN32 /D_WINDOWS /X /GS- -I${CMAKE_CURRENT_LIST_DIR}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "/DWIN32 /D_WINDOWS /X /GR- /EHs-c- /GS- -I${CMAKE_CURRENT_LIST_DIR}" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS "/nodefaultlib /manifest:no" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
