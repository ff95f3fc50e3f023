# The song compiler's suites link its library; the command-line tests run its executable.
file(GLOB SONGC_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/test_songc*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_midi*.cpp)
foreach(source ${SONGC_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    if(TARGET ${name})
        target_link_libraries(${name} PRIVATE vantorelle_songc)
        add_dependencies(${name} vantorelle-songc vantorelle-render)
    endif()
endforeach()
