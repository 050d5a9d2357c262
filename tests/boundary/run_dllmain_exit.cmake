cmake_minimum_required(VERSION 3.25)
# Runs dllmain_host in an exit mode in a fresh folder, which the plug-in's
# logger writes to, and removes the folder afterwards: the process must end
# by itself, with 0, while the plug-in releases its logger as it exits. How
# many entries reached the disk is printed, not checked: an exiting process
# ends the logger thread wherever it is before the plug-in's release.
# -DEMULATOR=<wine-run.sh> -DHOST=<dllmain_host.exe> -DPLUGIN=<plug-in file name>
# -DMODE=exit-now|exit-later -DWORK=<folder to make and remove>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${HOST} ${PLUGIN} ${MODE}
  WORKING_DIRECTORY ${WORK} TIMEOUT 60
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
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
