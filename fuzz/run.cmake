# Configures a clang build of the fuzz targets into BINARY, builds them and runs each for
# SECONDS seconds (VANTORELLE_FUZZ_SECONDS in the environment overrides it), starting from the
# song the main build compiled (SEEDS directory) and the seeds kept in fuzz/corpus/TARGET. What
# a run finds is kept in BINARY/corpus-TARGET, never in the source tree.
#   cmake -DSOURCE=... -DBINARY=... -DSEEDS=... -DSECONDS=8 -P fuzz/run.cmake
foreach(var SOURCE BINARY SECONDS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run.cmake needs -D${var}=")
    endif()
endforeach()
if(DEFINED ENV{VANTORELLE_FUZZ_SECONDS})
    set(SECONDS $ENV{VANTORELLE_FUZZ_SECONDS})
endif()
set(TARGETS midi image player songfile lyrics plugin arguments songc-arguments)
find_program(CLANG clang)
find_program(CLANGXX clang++)
if(NOT CLANG OR NOT CLANGXX)
    message(FATAL_ERROR "the fuzz targets need clang and clang++")
endif()
if(NOT DEFINED GENERATOR)
    set(GENERATOR Ninja)
endif()

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${CLANG} -DCMAKE_CXX_COMPILER=${CLANGXX}
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELLE_FUZZ=ON
        -DBUILD_TESTING=OFF -DVANTORELLE_BENCH=OFF
    RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
    message(FATAL_ERROR "configuring the fuzz build failed (${result})")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j 4 --target vantorelle-fuzz-midi vantorelle-fuzz-image
        vantorelle-fuzz-player vantorelle-fuzz-songfile vantorelle-fuzz-lyrics
        vantorelle-fuzz-plugin vantorelle-fuzz-arguments vantorelle-fuzz-songc-arguments
    RESULT_VARIABLE result)
if(result)
    message(FATAL_ERROR "building the fuzz targets failed (${result})")
endif()

foreach(target ${TARGETS})
    set(corpus ${BINARY}/corpus-${target})
    file(MAKE_DIRECTORY ${corpus})
    if(target STREQUAL "midi" AND EXISTS ${SEEDS}/score.mid)
        file(COPY ${SEEDS}/score.mid DESTINATION ${corpus})
    elseif(target MATCHES "^(image|player)$" AND EXISTS ${SEEDS}/song.img)
        file(COPY ${SEEDS}/song.img DESTINATION ${corpus})
    endif()
    set(kept ${SOURCE}/fuzz/corpus/${target})
    if(NOT EXISTS ${kept})
        set(kept)
    endif()
    if(target STREQUAL "songfile")
        list(APPEND kept ${SOURCE}/data/song)  # the embedded song's song file
    endif()
    execute_process(
        COMMAND ${BINARY}/vantorelle-fuzz-${target} -max_total_time=${SECONDS} -timeout=10
            -rss_limit_mb=4096 -detect_leaks=0 -print_final_stats=1
            -artifact_prefix=${BINARY}/crash-${target}- ${corpus} ${kept}
        RESULT_VARIABLE result ERROR_VARIABLE log)
    string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" runs "${log}")
    message(STATUS "vantorelle-fuzz-${target}: ${runs}")
    if(result)
        message("${log}")
        message(FATAL_ERROR "vantorelle-fuzz-${target} found a failure; see ${BINARY}/crash-${target}-*")
    endif()
endforeach()
