# Runs the report-exit program with the log on standard error and warnings on, and checks its
# status and exact output.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HELIART_CFG_LOGFILE_STREAM=2 HELIART_CFG_SHOW_WARNINGS=y
            ${RUNNER} ${PROGRAM}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
if(NOT status EQUAL 1)
    message(FATAL_ERROR "exit status ${status}, expected 1; stderr:\n${err}")
endif()
set(expected "^heliart Warning:\\[PID:[0-9][0-9][0-9][0-9][0-9]+\\]:x 7\n"
             "heliart Error:\\[PID:[0-9][0-9][0-9][0-9][0-9]+\\]:fatal end\n"
             "\\[heliart\\] \\[Error: 0013\\] heliart has terminated unexpectedly\\. Please save "
             "the log file '' and contact Orvane support\\.\n\n$")
string(CONCAT expected ${expected})
if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "unexpected stderr:\n${err}")
endif()
if(NOT out STREQUAL "")
    message(FATAL_ERROR "unexpected stdout:\n${out}")
endif()
