cmake_minimum_required(VERSION 3.25)
# Runs dllmain_host in an exit mode in a fresh folder, which the plug-in's
# logger writes to, and removes the folder afterwards: the process must end
# by itself, with 0, while the plug-in releases its logger as it exits. How
# many entries reached the disk is printed, not checked: an exiting process
# ends the logger thread wherever it is before the plug-in's release.
# -DEMULATOR=<wine-run.sh> -DHOST=<dllmain_host.exe> -DPLUGIN=<plug-in file name>
# -DMODE=exit-now|exit-later -DWORK=<folder to make and remove>
# Wine 8 now and then kills itself with SIGSEGV (status 139) in its own
# code that ends a process's threads, which is what this run makes it do as
# the host exits (see cmake/toolchains/wine-run.sh; a fault of the program
# gets a Windows exit code instead). As the wrapper does for GoogleTest
# programs, such a run is made once more, and only that second run's status
# counts; the event is told as the wrapper tells its own.
foreach(attempt 1 2)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${EMULATOR} ${HOST} ${PLUGIN} ${MODE}
    WORKING_DIRECTORY ${WORK} TIMEOUT 60
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  message("${out}")
  if(NOT rc EQUAL 139 OR attempt EQUAL 2)
    break()
  endif()
  set(event "Wine crashed (SIGSEGV) as dllmain_host ${MODE} exited; running it once more")
  message("${event}")
  if(DEFINED ENV{QXCOMMON_WINE_EVENTS} AND NOT "$ENV{QXCOMMON_WINE_EVENTS}" STREQUAL "")
    file(APPEND "$ENV{QXCOMMON_WINE_EVENTS}" "${event}\n")
  endif()
endforeach()
file(GLOB logs ${WORK}/*)
set(entries 0)
foreach(log IN LISTS logs)
  file(STRINGS ${log} lines REGEX "dllmain [0-9]+\\.")
  list(LENGTH lines n)
  math(EXPR entries "${entries} + ${n}")
endforeach()
message("entries on disk: ${entries}")
file(REMOVE_RECURSE ${WORK})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dllmain_host ${MODE} failed: ${rc}")
endif()
