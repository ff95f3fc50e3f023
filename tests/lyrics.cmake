# The lyrics suites phonemize with eSpeak NG, as the song compiler's executables do; so does the
# suite that compiles the embedded song, whose lyrics may be words.
foreach(name test_songc_lyrics test_songc_sung_phrase test_songc_compile)
    if(TARGET ${name})
        target_link_libraries(${name} PRIVATE vantorelle_espeak)
    endif()
endforeach()

# Only the song compiler's executables load libespeak-ng: the player, the renderer and the
# plugin do not.
find_program(VANTORELLE_READELF readelf)
if(VANTORELLE_READELF)
    # At generation time: the plugin's directory may come after this one.
    set(espeak_free "")
    foreach(target vantorelle vantorelle-render vantorelle_lv2)
        list(APPEND espeak_free "$<$<TARGET_EXISTS:${target}>:$<TARGET_FILE:${target}>>")
    endforeach()
    add_test(NAME Lyrics.OnlyTheSongCompilerLinksEspeak
             COMMAND sh -c "set -e
for f in \"$@\"; do
    if ${VANTORELLE_READELF} -d \"$f\" | grep -q espeak; then echo \"$f needs libespeak-ng\"; exit 1; fi
done
${VANTORELLE_READELF} -d '$<TARGET_FILE:vantorelle-songc>' | grep -q espeak || { echo 'vantorelle-songc does not link libespeak-ng'; exit 1; }
echo \"$# programs without libespeak-ng\"" sh ${espeak_free})
endif()
