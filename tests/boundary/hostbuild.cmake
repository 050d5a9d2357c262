# What the scripts that build a Windows host against the installed DLL share:
# running a step, and making the system import libraries an MSVC-mode link
# needs (llvm-dlltool from the .def files in a folder), standing in for the
# Windows SDK's.

# Runs the command in ARGN; stops the script with its output when it fails.
# The step's stdout and stderr together are left in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

# Makes kernel32.lib, ws2_32.lib and msvcrt.lib in work_dir from the .def
# files in def_dir for the machine `machine` (llvm-dlltool's -m) with the
# tool `dlltool`; sets `out` to their paths. The .def files name x86's
# __stdcall functions decorated (name@bytes), which -k keeps out of the
# names imported; x64 has one calling convention and no decoration.
function(msvc_system_libraries out def_dir work_dir dlltool machine)
  set(libraries "")
  foreach(def IN ITEMS kernel32 ws2_32 msvcrt)
    file(READ ${def_dir}/${def}.def text)
    set(kill -k)
    if(machine STREQUAL "i386:x86-64")
      string(REGEX REPLACE "@[0-9]+" "" text "${text}")
      set(kill "")
    endif()
    file(WRITE ${work_dir}/${def}.def "${text}")
    run("llvm-dlltool for ${def}" ${dlltool} -m ${machine} ${kill}
      -d ${work_dir}/${def}.def -l ${work_dir}/${def}.lib)
    list(APPEND libraries ${work_dir}/${def}.lib)
  endforeach()
  set(${out} ${libraries} PARENT_SCOPE)
endfunction()
