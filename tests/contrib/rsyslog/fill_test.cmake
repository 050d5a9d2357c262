# contrib/rsyslog/fill.sh, the filling-in that the steps of
# contrib/rsyslog/README.md use (and central_test runs), on the shipped
# configurations: every placeholder filled, also two on one line, values
# taken literally, and nothing written when a value is missing or a key is
# misspelt. FILL is the script, CONF_DIR the shipped configurations,
# WORK_DIR a directory this test makes afresh and removes.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# Runs fill.sh on TEMPLATE with the remaining arguments into a fresh output
# file; checks its exit status RC and, for RC 0, that the output matches
# every regular expression in the list MATCHES and holds no placeholder.
function(check what template rc matches)
  set(out ${WORK_DIR}/out.conf)
  file(REMOVE ${out})
  execute_process(COMMAND ${FILL} ${CONF_DIR}/${template} ${out} ${ARGN}
    RESULT_VARIABLE got ERROR_VARIABLE err)
  if(NOT got EQUAL rc)
    string(APPEND failures "${what}: exit status ${got}, not ${rc}: ${err}\n")
  elseif(rc EQUAL 0)
    file(READ ${out} text)
    if(text MATCHES "@[A-Z_]+@")
      string(APPEND failures "${what}: a placeholder is left: ${CMAKE_MATCH_0}\n")
    endif()
    foreach(m IN LISTS matches)
      if(NOT text MATCHES "${m}")
        string(APPEND failures "${what}: the output does not match ${m}\n")
      endif()
    endforeach()
  elseif(EXISTS ${out})
    string(APPEND failures "${what}: failed, but wrote ${out}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(forward WORK_DIR=/var/lib/qxcommon-forward LOG_DIR=/var/log/app LOG_NAME=server
  HOST=web01 CENTRAL_HOST=central.example.net CENTRAL_PORT=2514)
check("forward.conf: the name twice on the input's line" forward.conf 0
  "input\\(type=\"imfile\" file=\"/var/log/app/server_\\*\\.log\" tag=\"server\"\n;localHostname=\"web01\";target=\"central.example.net\" port=\"2514\""
  ${forward})
check("central.conf" central.conf 0
  "address=\"192.0.2.10\" port=\"2514\";file=\"/var/log/qxcommon/all.log\";workDirectory=\"/var/lib/qxcommon-central\""
  WORK_DIR=/var/lib/qxcommon-central LISTEN_ADDRESS=192.0.2.10 LISTEN_PORT=2514
  CENTRAL_FILE=/var/log/qxcommon/all.log)
check("values are taken literally: & | \\ and spaces" central.conf 0
  "file=\"/logs/a&b|c\\\\d e/all.log\""
  WORK_DIR=/w LISTEN_ADDRESS=127.0.0.1 LISTEN_PORT=1 "CENTRAL_FILE=/logs/a&b|c\\d e/all.log")
check("a placeholder without a value" forward.conf 1 "" WORK_DIR=/w LOG_DIR=/l LOG_NAME=n HOST=h
  CENTRAL_HOST=c)
check("a misspelt key" forward.conf 1 "" ${forward} CENTRAL_POTR=1)
check("an argument that is no KEY=VALUE" forward.conf 2 "" ${forward} LOG_NAME)

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
