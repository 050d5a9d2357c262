cmake_minimum_required(VERSION 3.25)
# Builds a Windows host against the installed DLL, as its users build theirs,
# and runs it beside the installed DLL under the emulator; the host's exit
# code is its number of failed checks.
#
# Both hosts are compiled as C++14.
# -DKIND=msvc: HOST_SOURCE compiled by clang in MSVC mode (-DCLANG,
#   -DMSVC_TARGET) with the small standard headers and system .def files in
#   SHIM_DIR, linked by lld-link (-DLLD_LINK) with its defaults against the
#   installed import library IMPORT_LIBRARY (MSVC's) and system import
#   libraries that llvm-dlltool (-DDLLTOOL, -DDLLTOOL_MACHINE) makes from
#   those .def files.
# -DKIND=mingw: HOST_SOURCE compiled and linked by MinGW's g++ (-DGXX) with
#   GNU ld against the installed IMPORT_LIBRARY (MinGW's).
# -DPREFIX=<the install> -DWORK_DIR=<scratch> -DEMULATOR=<wine-run.sh>
# -DHOST_NAME=<the executable's name, put in PREFIX/bin>
include(${CMAKE_CURRENT_LIST_DIR}/hostbuild.cmake)

set(host ${PREFIX}/bin/${HOST_NAME})
if(NOT EXISTS ${IMPORT_LIBRARY})
  message(FATAL_ERROR "not installed: ${IMPORT_LIBRARY}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE ${host})

# C++14, the oldest language the header takes (MSVC's default), with every
# warning an error: a C++17 construct in the header would only be warned of.
set(warnings -Wall -Wextra -Wpedantic -Werror)
if(KIND STREQUAL "msvc")
  msvc_system_libraries(system_libraries ${SHIM_DIR} ${WORK_DIR} ${DLLTOOL} ${DLLTOOL_MACHINE})
  # No C or C++ runtime: the compiler's freestanding headers, the shims.
  run("compile" ${CLANG} --target=${MSVC_TARGET} -std=c++14 -O2 ${warnings}
    -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti
    -I${SHIM_DIR} -I${PREFIX}/include -c ${HOST_SOURCE} -o ${WORK_DIR}/host.obj)
  # The x86 default is /safeseh: every object, the import library's members
  # too, must be marked safe for structured exception handling.
  run("link" ${LLD_LINK} /nologo /out:${host} /entry:HostMain /subsystem:console /nodefaultlib
    ${WORK_DIR}/host.obj ${IMPORT_LIBRARY} ${system_libraries})
elseif(KIND STREQUAL "mingw")
  # -static: GCC's runtimes go into the host, which then needs system DLLs
  # only.
  run("compile and link" ${GXX} -std=c++14 -O2 ${warnings} -I${PREFIX}/include ${HOST_SOURCE}
    ${IMPORT_LIBRARY} -lws2_32 -static -o ${host})
else()
  message(FATAL_ERROR "KIND is msvc or mingw, not \"${KIND}\"")
endif()

execute_process(COMMAND ${EMULATOR} ${host} RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HOST_NAME} failed: exit code ${rc}")
endif()
