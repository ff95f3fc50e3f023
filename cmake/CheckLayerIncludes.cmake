# Fails when a file of a layer includes a header of a layer it does not build on, or when a
# source or header in the layer's folders is missing from the layer's list (it would escape
# this check). Run at build time by vantorelle_layer (cmake/Layers.cmake), and by a test on a
# fixture with a reversed include.
#   SOURCE_DIR  the tree the paths below are relative to
#   LAYER       the layer's name, for the messages
#   DIRS        the layer's own folders
#   ALLOWED     the folders its files may include from: its own and those of the layers below
#   FILES       the layer's sources and headers
#   STAMP       touched when the check passes (optional)
cmake_minimum_required(VERSION 3.25)
set(problems "")
foreach(file ${FILES})
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(folder "${file}" DIRECTORY)
    foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
        get_filename_component(from "${header}" DIRECTORY)
        if(from STREQUAL "")
            # A name without a folder is the including file's neighbour.
            set(from "${folder}")
        endif()
        if(NOT from IN_LIST ALLOWED)
            string(APPEND problems "\n  ${file} includes \"${header}\" (${from}/ is not below ${LAYER})")
        endif()
    endforeach()
endforeach()
foreach(dir ${DIRS})
    file(GLOB present RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
    foreach(file ${present})
        if(NOT file IN_LIST FILES)
            string(APPEND problems "\n  ${file} is in ${dir}/ but not listed in the ${LAYER} layer")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "layer ${LAYER} reaches outside what it builds on:${problems}\n"
                        "(the layers and their order: CMakeLists.txt, docs/architecture.md)")
endif()
if(STAMP)
    file(TOUCH "${STAMP}")
endif()
