# vantorelle_layer(NAME DIRS folder... [USES layer...] FILES file... [CHECKED file...])
#
# One layer of the synthesizer and player: the static library vantorelle_NAME of the .cpp files
# among FILES, linked to the layers it USES. Every build checks the #include "..." lines of
# FILES and CHECKED (files of the layer's folders that another target compiles) against the
# folders of the layer itself and of the layers below it (cmake/CheckLayerIncludes.cmake), so an
# include that runs the wrong way fails the build. Layers must be declared lowest first.
function(vantorelle_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "DIRS;USES;FILES;CHECKED")
    set(allowed ${LAYER_DIRS})
    foreach(lower ${LAYER_USES})
        if(NOT DEFINED VANTORELLE_LAYER_${lower}_ALLOWED)
            message(FATAL_ERROR "layer ${name} uses ${lower}, which is not declared before it")
        endif()
        list(APPEND allowed ${VANTORELLE_LAYER_${lower}_ALLOWED})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set(VANTORELLE_LAYER_${name}_ALLOWED ${allowed} CACHE INTERNAL "")

    set(sources "")
    foreach(file ${LAYER_FILES})
        list(APPEND sources ${CMAKE_SOURCE_DIR}/${file})
    endforeach()
    set(VANTORELLE_LAYER_${name}_SOURCES ${sources} CACHE INTERNAL "")
    add_library(vantorelle_${name} STATIC ${sources})
    target_include_directories(vantorelle_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    foreach(lower ${LAYER_USES})
        target_link_libraries(vantorelle_${name} PUBLIC vantorelle_${lower})
    endforeach()

    set(checked ${LAYER_FILES} ${LAYER_CHECKED})
    # The folders too: a file added to one changes its time, so the check runs again.
    set(depends "")
    foreach(file ${checked} ${LAYER_DIRS})
        list(APPEND depends ${CMAKE_SOURCE_DIR}/${file})
    endforeach()
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
    set(stamp ${CMAKE_BINARY_DIR}/layers/${name}.checked)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DLAYER=${name}
                "-DDIRS=${LAYER_DIRS}" "-DALLOWED=${allowed}" "-DFILES=${checked}" -DSTAMP=${stamp}
                -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
        DEPENDS ${depends} ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake
        COMMENT "Checking the includes of the ${name} layer"
        VERBATIM)
    add_custom_target(vantorelle_${name}_includes DEPENDS ${stamp})
    add_dependencies(vantorelle_${name} vantorelle_${name}_includes)
endfunction()
