# Fails unless the defined dynamic symbols of MODULE are exactly the names
# exported by DEF.
include(${MODULE_DEF_CMAKE})
tarnik_read_module_def(${DEF} DEF)

execute_process(COMMAND nm -D --defined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(symbols "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^([^ ]+) ")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT symbols)
set(expected ${DEF_EXPORTS})
list(SORT expected)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "dynamic symbols of ${MODULE}:\n  ${symbols}\nexpected, from ${DEF}:\n  ${expected}")
endif()
message(STATUS "exports match ${DEF}: ${symbols}")
