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
    target_link_libraries(vantorelle PRIVATE vantorelle_shell vantorelle_song)
    set(VANTORELLE_PLAYER_BUILT ON CACHE INTERNAL "")
else()
    message(STATUS "The player is not built: it needs libfltk1.3-dev, libx11-dev, libxi-dev "
                   "and libsdl2-dev")
    set(VANTORELLE_PLAYER_BUILT OFF CACHE INTERNAL "")
endif()
