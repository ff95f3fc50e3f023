# The sound stream's unit tests (against a fake device) and the player's end-to-end test.

add_executable(soundstream_test soundstream_test.cpp ${CMAKE_SOURCE_DIR}/output/SoundStream.cpp)
target_link_libraries(soundstream_test PRIVATE vantorelle_engine GTest::gtest_main)
set_target_properties(soundstream_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(soundstream_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                     PROPERTIES LABELS threads DISCOVERY_TIMEOUT 60)
