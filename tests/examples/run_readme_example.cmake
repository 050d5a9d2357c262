# Runs the README's first example EXAMPLE in WORK_DIR, made afresh, and
# checks that it left exactly its one stamped entry in the daily file of
# `server` in `logs`, which it had to make itself. Removes WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EXAMPLE} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example ended with ${rc}:\n${out}${err}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
if(NOT files MATCHES "^logs/server_[0-9][0-9][0-9][0-9]_[0-9][0-9]_[0-9][0-9]\\.log$")
  message(FATAL_ERROR "the example left [${files}] in a fresh directory, "
    "not logs/server_YYYY_MM_DD.log")
endif()
file(READ ${WORK_DIR}/${files} content)
if(NOT content MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] started\n$")
  message(FATAL_ERROR "${files} holds [${content}], not the one entry \"started\"")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
