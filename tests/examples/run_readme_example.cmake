# Runs a README example EXAMPLE in WORK_DIR, made afresh, and checks that it
# left exactly its one stamped entry ENTRY in the daily file of `server` in
# LOG_DIR (a relative path with slashes), which it had to make itself.
# Removes WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EXAMPLE} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example ended with ${rc}:\n${out}${err}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(NOT files MATCHES "^${LOG_DIR}/server_[0-9][0-9][0-9][0-9]_[0-9][0-9]_[0-9][0-9]\\.log$")
  message(FATAL_ERROR "the example left [${files}] in a fresh directory, "
    "not ${LOG_DIR}/server_YYYY_MM_DD.log")
endif()
file(READ ${WORK_DIR}/${files} content)
string(REGEX REPLACE "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] " ""
  entry "${content}")
if(entry STREQUAL content OR NOT entry STREQUAL "${ENTRY}\n")
  message(FATAL_ERROR "${files} holds [${content}], not the one entry \"${ENTRY}\"")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
