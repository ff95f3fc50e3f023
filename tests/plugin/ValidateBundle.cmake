# cmake -DSORD_VALIDATE=… -DSPEC_DIR=… -DBUNDLE=… -P ValidateBundle.cmake: validates the bundle's
# Turtle files against the LV2 specifications' vocabularies. Only the specification bundles in
# SPEC_DIR take part (those whose manifest declares an lv2:Specification or owl:Ontology): the
# plugins installed beside them are other people's, and their mistakes are not ours.
file(GLOB manifests ${SPEC_DIR}/*.lv2/manifest.ttl)
set(spec "")
foreach(manifest ${manifests})
    file(READ ${manifest} text)
    if(text MATCHES "lv2:Specification|owl:Ontology|lv2core#Specification|owl#Ontology")
        get_filename_component(dir ${manifest} DIRECTORY)
        file(GLOB_RECURSE files ${dir}/*.ttl)
        list(APPEND spec ${files})
    endif()
endforeach()
if(NOT spec)
    message(FATAL_ERROR "no LV2 specification bundle in ${SPEC_DIR}")
endif()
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
