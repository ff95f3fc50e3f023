# The sound stream's unit tests (against a fake device) and the player's end-to-end test.

add_executable(soundstream_test soundstream_test.cpp ${CMAKE_SOURCE_DIR}/output/SoundStream.cpp
               ${CMAKE_SOURCE_DIR}/output/StreamPlatformPosix.cpp)
target_link_libraries(soundstream_test PRIVATE vantorelle_player GTest::gtest_main)
set_target_properties(soundstream_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
gtest_discover_tests(soundstream_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                     PROPERTIES LABELS threads DISCOVERY_TIMEOUT 60)

# The player on its own display and the disk audio driver. It also builds the program on a
# four-second song, to see a song played to its end.
if(VANTORELLE_PLAYER_BUILT)
    find_package(Python3 COMPONENTS Interpreter)
    add_executable(vantorelle-e2e-song e2e/ShortSong.cpp)
    target_link_libraries(vantorelle-e2e-song PRIVATE vantorelle_test_support)
    set_target_properties(vantorelle-e2e-song PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(E2E_SONG_IMAGE ${CMAKE_BINARY_DIR}/tests/generated/e2e-song.img)
    set(E2E_SONG_SOURCE ${CMAKE_BINARY_DIR}/tests/generated/E2eSong.cpp)
    add_custom_command(
        OUTPUT ${E2E_SONG_IMAGE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/generated
        COMMAND vantorelle-e2e-song ${E2E_SONG_IMAGE}
        DEPENDS vantorelle-e2e-song
        COMMENT "Writing the end-to-end test's song image")
    add_custom_command(
        OUTPUT ${E2E_SONG_SOURCE}
        COMMAND vantorelle-embed ${E2E_SONG_IMAGE} ${E2E_SONG_SOURCE} kEmbeddedSong
        DEPENDS vantorelle-embed ${E2E_SONG_IMAGE}
        COMMENT "Embedding the end-to-end test's song image")
    add_executable(vantorelle-short-song $<TARGET_OBJECTS:vantorelle_shell> ${E2E_SONG_SOURCE})
    target_link_libraries(vantorelle-short-song PRIVATE vantorelle_shell)
    set_target_properties(vantorelle-short-song PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

    if(Python3_Interpreter_FOUND)
        add_test(NAME player_e2e
                 COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/player_e2e.py
                         --build-dir ${CMAKE_BINARY_DIR}
                         --short-song-player ${CMAKE_BINARY_DIR}/tests/vantorelle-short-song
                         --short-song-image ${E2E_SONG_IMAGE}
                         --artifacts ${CMAKE_BINARY_DIR}/tests/artifacts)
        set_tests_properties(player_e2e PROPERTIES LABELS "threads;e2e" SKIP_RETURN_CODE 77
                             TIMEOUT 600 RUN_SERIAL TRUE)
    endif()
endif()
