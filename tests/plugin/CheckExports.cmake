# cmake -DNM=nm -DLIBRARY=vantorelle.so -P CheckExports.cmake: fails unless the library's
# dynamic symbol table defines lv2_descriptor and nothing else.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL "lv2_descriptor")
    message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()
