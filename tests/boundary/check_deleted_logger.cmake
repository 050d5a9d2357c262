# Compiles deleted_logger.cpp with the build's compiler CXX once for each
# case: case 0 (Release) must compile, every other case (delete through an
# interface, a smart pointer with the default deleter) must be refused for
# the protected destructor.
set(source ${CMAKE_CURRENT_LIST_DIR}/deleted_logger.cpp)
set(failures "")
foreach(case RANGE 0 7)
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -I${INCLUDE_DIR} -DQXTEST_CASE=${case} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(case EQUAL 0)
    if(NOT rc EQUAL 0)
      string(APPEND failures "case 0 (Release) does not compile:\n${out}${err}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "case ${case} compiles, though it deletes a logger past Release\n")
  elseif(NOT "${out}${err}" MATCHES "protected")
    string(APPEND failures "case ${case} fails for another reason than the protected destructor:\n${out}${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
