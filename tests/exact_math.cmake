# The engine's transcendental functions against the C library over their whole domain, with the
# threads at every x87 precision setting (tests/mathcheck/MathCheck.cpp). The Windows build
# compares its own results with this program's (tests/windows/CMakeLists.txt).
find_package(Threads REQUIRED)
add_executable(vantorelle-mathcheck mathcheck/MathCheck.cpp)
target_link_libraries(vantorelle-mathcheck PRIVATE vantorelle_player Threads::Threads)
set_target_properties(vantorelle-mathcheck PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME exact_math_libm
         COMMAND ${CMAKE_COMMAND} -DCOMMAND=${CMAKE_BINARY_DIR}/tests/vantorelle-mathcheck
                 -DOUTPUT=${CMAKE_BINARY_DIR}/tests/mathcheck-linux.txt
                 -P ${CMAKE_CURRENT_LIST_DIR}/mathcheck/run.cmake)
set_tests_properties(exact_math_libm PROPERTIES TIMEOUT 300 LABELS threads)
