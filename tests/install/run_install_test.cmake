# Installs the build at BUILD_DIR into WORK_DIR/prefix, checks what was
# installed, then configures, builds and runs the consumer at CONSUMER_DIR
# against it. When pkg-config is present, the installed .pc file is asked too.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/consumer-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed
    include/qxcommon.h
    include/qxcommon.hpp
    ${LIBDIR}/${LIBRARY_NAME}
    ${LIBDIR}/cmake/qxcommon/qxcommonConfig.cmake
    ${LIBDIR}/cmake/qxcommon/qxcommonConfigVersion.cmake
    ${LIBDIR}/pkgconfig/qxcommon.pc)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
# Warnings are errors: a C++17 header read as C++14 only warns of some of
# what it uses.
set(cxxflags "-Werror ${flags}")
run("configure consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${cxxflags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("build consumer" ${CMAKE_COMMAND} --build ${build})
run("run consumer" ${build}/consumer)
if(NOT run_output MATCHES "FileVersion:     5, 0, 0, 1\n")
  message(FATAL_ERROR "consumer printed no version text:\n${run_output}")
endif()
message(STATUS "consumer ran:\n${run_output}")

find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --cflags --libs qxcommon)
  string(STRIP "${run_output}" answer)
  # The answer is read as the words a shell would split it into: a flag is a
  # word that starts with it, wherever the checkout and the prefix are (a path
  # holding "-l", "-L" or "-I" is no flag).
  separate_arguments(words UNIX_COMMAND "${answer}")
  set(includedirs "")
  set(libdirs "")
  set(libraries "")
  foreach(word IN LISTS words)
    if(word MATCHES "^-I(.+)$")
      list(APPEND includedirs "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^-L(.+)$")
      list(APPEND libdirs "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^-l(.+)$")
      list(APPEND libraries "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(LENGTH includedirs includes)
  list(LENGTH libdirs libs)
  if(NOT includes EQUAL 1 OR NOT libs EQUAL 1)
    message(FATAL_ERROR "pkg-config answers not one include and one library directory: ${answer}")
  endif()
  file(REAL_PATH "${includedirs}" includedir)
  file(REAL_PATH "${libdirs}" libdir)
  file(REAL_PATH "${prefix}" realprefix)
  if(NOT includedir STREQUAL "${realprefix}/include" OR
     NOT libdir STREQUAL "${realprefix}/${LIBDIR}")
    message(FATAL_ERROR "pkg-config answers \"${answer}\", not the prefix ${prefix}")
  endif()
  if(NOT libraries)
    message(FATAL_ERROR "pkg-config names no library: ${answer}")
  endif()
  list(GET libraries 0 library)
  if(NOT EXISTS "${libdir}/lib${library}.so")
    message(FATAL_ERROR "pkg-config names -l${library}, which is not in ${libdir}")
  endif()
  message(STATUS "pkg-config: ${answer}")
else()
  message(STATUS "pkg-config is not installed; the .pc file was only checked to exist")
endif()
