cmake_minimum_required(VERSION 3.25)
# Finds the stack protector's guard (__stack_chk_guard) in the DLL's link
# map, lld's, whose lines are "<RVA> <size> <align> <name>", and runs HOST,
# which checks that the loaded DLL set it.
# -DMAP=<link map> -DEMULATOR=<wine-run.sh> -DHOST=<guard_host.exe> -DNAME=<DLL file name>
file(READ ${MAP} map)
if(NOT map MATCHES "\n([0-9a-fA-F]+) +[0-9a-fA-F]+ +[0-9]+ +_?__stack_chk_guard\n")
  message(FATAL_ERROR "${MAP} defines no __stack_chk_guard")
endif()
execute_process(COMMAND ${EMULATOR} ${HOST} ${NAME} ${CMAKE_MATCH_1}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "guard_host failed: exit code ${rc}")
endif()
