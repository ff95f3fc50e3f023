# cmake -DSORD_VALIDATE=… -DSPEC_DIR=… -DBUNDLE=… -P ValidateBundle.cmake: validates the bundle's
# Turtle files against the LV2 specifications' vocabularies.
file(GLOB_RECURSE spec ${SPEC_DIR}/*.ttl)
file(GLOB bundle ${BUNDLE}/*.ttl)
list(LENGTH bundle count)
if(count LESS 2)
    message(FATAL_ERROR "${BUNDLE} holds ${count} Turtle files")
endif()
execute_process(COMMAND ${SORD_VALIDATE} ${spec} ${bundle} OUTPUT_VARIABLE out
    ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "Found 0 errors")
    message(FATAL_ERROR "sord_validate:\n${out}")
endif()
message(STATUS "${out}")
