# The libFuzzer targets (the MIDI reader, the image parser, the whole player, the song file
# reader, the lyrics, the plugin, the renderer's and the song compiler's command lines), built with clang in their own
# configuration and run briefly; scripts/test --fuzz runs them for a minute each. Longer runs
# by hand: see fuzz/CMakeLists.txt.
add_test(NAME songc_fuzz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}/fuzz
        -DSEEDS=${CMAKE_BINARY_DIR}/generated -DSECONDS=5 -DGENERATOR=${CMAKE_GENERATOR}
        -P ${CMAKE_SOURCE_DIR}/fuzz/run.cmake)
set_tests_properties(songc_fuzz PROPERTIES TIMEOUT 900 LABELS fuzz)
