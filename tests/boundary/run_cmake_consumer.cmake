cmake_minimum_required(VERSION 3.25)
# Configures, builds and runs the CMake project in consumer/ against the
# installed DLL, as a user's project would find it (CMAKE_PREFIX_PATH, or
# qxcommon_DIR for a MinGW cross build), and
# checks which import library the package gave it: MSVC's <BASE>.lib to a
# host built with MSVC's tools, MinGW's lib<BASE>.dll.a to one built with
# MinGW's. The host runs beside the installed DLL under the emulator; its
# exit code is its number of failed checks.
#
# -DKIND=msvc: the toolchain msvc/clang-cl.cmake for -DMSVC_TARGET, with
#   system import libraries that llvm-dlltool (-DDLLTOOL, -DDLLTOOL_MACHINE)
#   makes from the .def files in msvc/, standing in for the Windows SDK's.
# -DKIND=mingw: the toolchain file -DTOOLCHAIN (this build's).
# -DPREFIX=<the install> -DBASE=<qxcommon or qxcommond> -DWORK_DIR=<scratch>
# -DEMULATOR=<wine-run.sh> -DGENERATOR=<CMake generator>
include(${CMAKE_CURRENT_LIST_DIR}/hostbuild.cmake)

set(host_dir ${CMAKE_CURRENT_LIST_DIR})
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(configure ${CMAKE_COMMAND} -S ${host_dir}/consumer -B ${build} -G ${GENERATOR}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${PREFIX} -DHOST_DIR=${host_dir})
if(KIND STREQUAL "msvc")
  msvc_system_libraries(system_libraries ${host_dir}/msvc ${WORK_DIR} ${DLLTOOL}
    ${DLLTOOL_MACHINE})
  list(JOIN system_libraries " " system_libraries)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${host_dir}/msvc/clang-cl.cmake
    -DQXTEST_MSVC_TARGET=${MSVC_TARGET} "-DCMAKE_CXX_STANDARD_LIBRARIES=${system_libraries}")
  set(wanted ${BASE}.lib)
elseif(KIND STREQUAL "mingw")
  # The toolchain searches packages below the MinGW root only: the package
  # is named by its folder, as a cross build names one outside that root.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -Dqxcommon_DIR=${PREFIX}/lib/cmake/qxcommon)
  set(wanted lib${BASE}.dll.a)
else()
  message(FATAL_ERROR "KIND is msvc or mingw, not \"${KIND}\"")
endif()

run("configure the consumer" ${configure})
run("build the consumer" ${CMAKE_COMMAND} --build ${build})
file(READ ${build}/linked_import_library.txt linked)
get_filename_component(linked_name "${linked}" NAME)
if(NOT linked_name STREQUAL wanted)
  message(FATAL_ERROR "the package gave the ${KIND} host ${linked}, not ${wanted}")
endif()

file(COPY_FILE ${PREFIX}/bin/${BASE}.dll ${build}/${BASE}.dll)
execute_process(COMMAND ${EMULATOR} ${build}/host.exe RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
message("linked ${linked}\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ${KIND} consumer failed: exit code ${rc}")
endif()
