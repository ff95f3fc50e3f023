# cmake -DCOMMAND=mathcheck -DOUTPUT=file -P run.cmake: runs the check against the C library and
# keeps its digests (the Windows suite compares its own with them).
execute_process(COMMAND ${COMMAND} --libm OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE rc)
file(STRINGS ${OUTPUT}.part different REGEX "^DIFFERENT")
if(NOT rc EQUAL 0)
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "the engine's functions differ from the C library: ${different} (exit ${rc})")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
file(STRINGS ${OUTPUT} lines)
list(LENGTH lines n)
message(STATUS "${n} blocks equal to the C library's results")
