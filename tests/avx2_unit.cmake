# The eight-lane units (one beside each layer that has lane kernels) are compiled with -mavx2.
# An inline function one shares with the other units would be emitted there as an AVX copy,
# and the linker may keep that copy for every caller, so a CPU without AVX2 would fault far
# from any CPU check. Each may define only what is its own: the eight-lane instantiations.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME Avx2UnitDefinesOnlyItsOwnCode
             COMMAND ${CMAKE_COMMAND} "-DOBJECTS=$<TARGET_OBJECTS:vantorelle_units>;$<TARGET_OBJECTS:vantorelle_voice>;$<TARGET_OBJECTS:vantorelle_effects>"
                     -DNM=${CMAKE_NM} -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_avx2_unit.cmake)
endif()
