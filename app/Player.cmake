# The player program: FLTK for the window, Xlib and XInput2 where FLTK has no call, SDL2 audio
# for the sound output. Without them only the engine, the tools and the tests are built.
find_path(FLTK_INCLUDE_DIR FL/Fl.H)
find_library(FLTK_LIBRARY fltk)
find_package(X11)
find_package(SDL2 CONFIG QUIET)

if(FLTK_INCLUDE_DIR AND FLTK_LIBRARY AND X11_FOUND AND X11_Xi_FOUND AND TARGET SDL2::SDL2)
    find_package(Threads REQUIRED)
    add_executable(vantorelle ${APP_SOURCES})
    target_include_directories(vantorelle PRIVATE ${CMAKE_SOURCE_DIR} ${FLTK_INCLUDE_DIR})
    target_link_libraries(vantorelle PRIVATE vantorelle_engine vantorelle_song ${FLTK_LIBRARY}
                          X11::X11 X11::Xi SDL2::SDL2 Threads::Threads)
    set(VANTORELLE_PLAYER_BUILT ON CACHE INTERNAL "")
else()
    message(STATUS "vantorelle player not built: needs libfltk1.3-dev, libx11-dev, libxi-dev, libsdl2-dev")
    set(VANTORELLE_PLAYER_BUILT OFF CACHE INTERNAL "")
endif()
