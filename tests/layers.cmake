# The build's layer check (cmake/CheckLayerIncludes.cmake) on a two-layer fixture: an include
# from below passes, a reversed include and a file left out of its layer's list fail by name.
set(LAYER_FIXTURE ${CMAKE_CURRENT_SOURCE_DIR}/layers)
set(LAYER_CHECK ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
add_test(NAME LayerCheck.PassesAnIncludeFromBelow
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${LAYER_FIXTURE} -DLAYER=voice -DDIRS=voice
                 "-DALLOWED=voice;core" -DFILES=voice/Voice.h -P ${LAYER_CHECK})
add_test(NAME LayerCheck.FailsAReversedInclude
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${LAYER_FIXTURE} -DLAYER=core -DDIRS=core
                 -DALLOWED=core "-DFILES=core/Numbers.h;core/Reversed.h" -P ${LAYER_CHECK})
add_test(NAME LayerCheck.FailsAFileLeftOutOfItsLayer
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${LAYER_FIXTURE} -DLAYER=core -DDIRS=core
                 -DALLOWED=core -DFILES=core/Numbers.h -P ${LAYER_CHECK})
# Each fails (a FATAL_ERROR) for its reason, named in the message.
set_tests_properties(LayerCheck.FailsAReversedInclude PROPERTIES PASS_REGULAR_EXPRESSION
    "core/Reversed.h includes \"voice/Voice.h\" \\(voice/ is not below core\\)")
set_tests_properties(LayerCheck.FailsAFileLeftOutOfItsLayer PROPERTIES PASS_REGULAR_EXPRESSION
    "core/Reversed.h is in core/ but not listed in the core layer")
