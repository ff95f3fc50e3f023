# cmake -DSORD_VALIDATE=… -DVOCABULARY_DIR=… -DBUNDLE=… -DWORK=… -P ValidateBesideForeignBundles.cmake:
# ValidateBundle.cmake passes with a broken third-party plugin installed among LV2's
# own vocabulary bundles, as on a user's machine with other synthesizers installed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/broken.lv2)
file(GLOB bundles ${VOCABULARY_DIR}/*.lv2)
foreach(b ${bundles})
    get_filename_component(name ${b} NAME)
    file(CREATE_LINK ${b} ${WORK}/${name} SYMBOLIC)
endforeach()
file(WRITE ${WORK}/broken.lv2/manifest.ttl
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "<urn:broken> a lv2:Plugin ; lv2:port \"not a port\" ; lv2:binary 42 .\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSORD_VALIDATE=${SORD_VALIDATE} -DVOCABULARY_DIR=${WORK}
    -DBUNDLE=${BUNDLE} -P ${CMAKE_CURRENT_LIST_DIR}/ValidateBundle.cmake
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
file(REMOVE_RECURSE ${WORK})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "a foreign bundle failed the validation:\n${out}")
endif()
