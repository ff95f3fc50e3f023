# cmake -DNM=nm -DREADELF=readelf -DLIBRARY=vantorelle.so -DSYMBOL=lv2_descriptor
#       [-DALSO_NEEDED=regex] -P CheckExports.cmake: fails unless the library's dynamic symbol
# table defines SYMBOL and nothing else, and it needs no library beyond the C and C++ runtimes
# (nothing of the song compiler's, such as eSpeak NG) and those ALSO_NEEDED matches.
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
if(NOT names STREQUAL SYMBOL)
    message(FATAL_ERROR "${LIBRARY} exports: ${names}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "no NEEDED entries read from ${LIBRARY}:\n${dynamic}")
endif()
foreach(entry ${needed})
    string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" lib "${entry}")
    if(NOT lib MATCHES "^(libstdc\\+\\+|libm|libgcc_s|libc|ld-linux-x86-64)\\.so" AND
       NOT (ALSO_NEEDED AND lib MATCHES "${ALSO_NEEDED}"))
        message(FATAL_ERROR "${LIBRARY} needs ${lib}")
    endif()
endforeach()
