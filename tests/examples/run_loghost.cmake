# Runs the example host LOGHOST with TMPDIR set to a fresh TMP_DIR (so its
# log files hold only this run's entries) and, when PRELOAD is set, with that
# library preloaded. Fails unless the host ends with 0.
file(REMOVE_RECURSE ${TMP_DIR})
file(MAKE_DIRECTORY ${TMP_DIR})
set(ENV{TMPDIR} ${TMP_DIR})
if(PRELOAD)
  set(ENV{LD_PRELOAD} ${PRELOAD})
  # ASan checks that its runtime is loaded first; the preloaded library is.
  if(DEFINED ENV{ASAN_OPTIONS})
    set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:verify_asan_link_order=0")
  else()
    set(ENV{ASAN_OPTIONS} "verify_asan_link_order=0")
  endif()
endif()
execute_process(COMMAND ${LOGHOST} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example host ended with ${rc}")
endif()
