# Starts (ACTION=start) or stops (ACTION=stop) Wine's server and its service processes for the
# prefix in WINEPREFIX, around a ctest run.
#
# Wine starts its services with the first process and hands them that process's output. Started
# by a test, they would hold the test's output pipe open and ctest would wait for them; started
# here, they write to a log file. The server answers 2 when one runs for the prefix already, which
# is as good.
if(ACTION STREQUAL "stop")
  execute_process(COMMAND ${WINE_SERVER} -k RESULT_VARIABLE ignored)
  return()
endif()
execute_process(COMMAND ${WINE_SERVER} -p30 RESULT_VARIABLE result
                OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})
if(NOT result EQUAL 0 AND NOT result EQUAL 2)
  message(FATAL_ERROR "${WINE_SERVER} -p30 failed (${result})")
endif()
execute_process(COMMAND ${WINE_LOADER} wineboot RESULT_VARIABLE result
                OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${WINE_LOADER} wineboot failed (${result}); see ${LOG}")
endif()
