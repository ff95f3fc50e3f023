# The lyrics suites phonemize with eSpeak NG, as the song compiler's executables do.
foreach(name test_songc_lyrics test_songc_sung_phrase)
    if(TARGET ${name})
        target_link_libraries(${name} PRIVATE vantorelle_espeak)
    endif()
endforeach()
