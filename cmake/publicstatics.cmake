cmake_minimum_required(VERSION 3.25)
# Makes the archive that a DLL compiled by g++ is linked from: the library's
# objects with every static function (and every part the compiler split off
# a function, such as its .cold part) made a public symbol. g++ writes no
# CodeView, so the PDB's public symbols are the only names a Windows debugger
# has for the DLL's code, and a linker lists only public symbols there: a
# static function would otherwise be shown under the name of the public one
# before it. The DLL's exports stay the .def file's. A name that several
# objects give a static function of their own, or that some object defines
# as public, stays static in each.
#
# -DOBJECTS=<the objects, a list> -DNM=<nm> -DOBJCOPY=<GNU objcopy>
# -DAR=<ar> -DWORK_DIR=<scratch directory> -DOUTPUT=<the archive>
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# nm's lines: "<value> <type> <name>"; t is a local symbol in code, upper
# case a defined public one. Section symbols (".text$...") are no functions.
set(publics "")
set(index 0)
foreach(object IN LISTS OBJECTS)
  run(listing ${NM} --defined-only ${object})
  string(REPLACE "\n" ";" lines "${listing}")
  set(statics_${index} "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ t ([^.][^ ]*)$")
      list(APPEND statics_${index} "${CMAKE_MATCH_1}")
      list(APPEND all_statics "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[0-9a-fA-F]+ [A-Z] ([^ ]+)$")
      list(APPEND publics "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

set(shared "")
set(seen "")
foreach(name IN LISTS all_statics)
  if(name IN_LIST seen)
    list(APPEND shared "${name}")
  endif()
  list(APPEND seen "${name}")
endforeach()

set(copies "")
set(made 0)
set(index 0)
foreach(object IN LISTS OBJECTS)
  get_filename_component(base ${object} NAME)
  set(copy ${WORK_DIR}/${index}_${base})
  set(names "")
  foreach(name IN LISTS statics_${index})
    if(NOT name IN_LIST shared AND NOT name IN_LIST publics)
      string(APPEND names "${name}\n")
      math(EXPR made "${made} + 1")
    endif()
  endforeach()
  if(names)
    file(WRITE ${copy}.names "${names}")
    run(ignored ${OBJCOPY} --globalize-symbols=${copy}.names ${object} ${copy})
  else()
    file(COPY_FILE ${object} ${copy})
  endif()
  list(APPEND copies ${copy})
  math(EXPR index "${index} + 1")
endforeach()

file(REMOVE ${OUTPUT})
run(ignored ${AR} qcs ${OUTPUT} ${copies})
list(LENGTH OBJECTS objects)
message(STATUS "${OUTPUT}: ${objects} objects, ${made} static functions made public")
