# The libFuzzer targets for the MIDI reader, the image parser and the whole player, built with clang in their own
# configuration and run briefly. Longer runs by hand: see fuzz/CMakeLists.txt.
add_test(NAME songc_fuzz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}/fuzz
        -DSEEDS=${CMAKE_BINARY_DIR}/generated -DSECONDS=8 -DGENERATOR=${CMAKE_GENERATOR}
        -P ${CMAKE_SOURCE_DIR}/fuzz/run.cmake)
set_tests_properties(songc_fuzz PROPERTIES TIMEOUT 900 LABELS fuzz)
