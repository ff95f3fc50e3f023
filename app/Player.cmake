# The player program: FLTK for the window, Xlib and XInput2 where FLTK has no call, SDL2 audio
# for the sound output. Without them only the engine, the tools and the tests are built.
find_path(FLTK_INCLUDE_DIR FL/Fl.H)
find_library(FLTK_LIBRARY fltk)
find_package(X11)
find_package(SDL2 CONFIG QUIET)
find_package(Threads)

if(FLTK_INCLUDE_DIR AND FLTK_LIBRARY AND X11_FOUND AND X11_Xi_FOUND AND TARGET SDL2::SDL2
   AND Threads_FOUND)
    # Everything but the song, so that the end-to-end test can build the program on a song of
    # its own.
    add_library(vantorelle_shell OBJECT ${APP_SOURCES})
    target_include_directories(vantorelle_shell PUBLIC ${CMAKE_SOURCE_DIR} ${FLTK_INCLUDE_DIR})
    target_link_libraries(vantorelle_shell PUBLIC vantorelle_player vantorelle_interrupts ${FLTK_LIBRARY} X11::X11
                          X11::Xi SDL2::SDL2 Threads::Threads)
    set_target_properties(X11::X11 X11::Xi SDL2::SDL2 Threads::Threads
                          PROPERTIES IMPORTED_GLOBAL TRUE)

    add_executable(vantorelle $<TARGET_OBJECTS:vantorelle_shell>)
    target_link_libraries(vantorelle PRIVATE vantorelle_shell vantorelle_packed_song)
    # Without a song of its own: vantorelle-songc --player appends one to a copy.
    add_executable(vantorelle-player $<TARGET_OBJECTS:vantorelle_shell>)
    target_link_libraries(vantorelle-player PRIVATE vantorelle_shell vantorelle_no_song)
    # Shipped with every published song: without its debugging information (438 KB, not 6 MB).
    target_link_options(vantorelle-player PRIVATE -s)
    set(VANTORELLE_PLAYER_BUILT ON CACHE INTERNAL "")

    # cmake --install: the song compiler with the song-less players it publishes songs with,
    # side by side (vantorelle-songc looks for them in its own folder). The Windows one comes
    # from the cross build beside this one, when it has been made (scripts/build-windows).
    set(VANTORELLE_WINDOWS_PLAYER ${CMAKE_SOURCE_DIR}/build-windows/vantorelle-player.exe
        CACHE FILEPATH "The song-less Windows player that cmake --install puts beside the song compiler")
    install(TARGETS vantorelle-songc vantorelle-player vantorelle-render RUNTIME DESTINATION bin)
    install(PROGRAMS ${VANTORELLE_WINDOWS_PLAYER} DESTINATION bin OPTIONAL)
    # The web edition's page (scripts/build-web), for --player web: its document, scripts and
    # module, into share/vantorelle/web.
    set(VANTORELLE_WEB_PAGE ${CMAKE_SOURCE_DIR}/build-web
        CACHE PATH "The web edition's build, whose page cmake --install puts under share/vantorelle/web")
    install(CODE "
        file(GLOB page LIST_DIRECTORIES false \"${VANTORELLE_WEB_PAGE}/*.html\"
             \"${VANTORELLE_WEB_PAGE}/*.js\" \"${VANTORELLE_WEB_PAGE}/*.mjs\"
             \"${VANTORELLE_WEB_PAGE}/*.wasm\" \"${VANTORELLE_WEB_PAGE}/*.css\")
        if(page)
            file(INSTALL \${page} DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/vantorelle/web\")
        endif()")
else()
    message(STATUS "The player is not built: it needs libfltk1.3-dev, libx11-dev, libxi-dev "
                   "and libsdl2-dev")
    set(VANTORELLE_PLAYER_BUILT OFF CACHE INTERNAL "")
endif()
