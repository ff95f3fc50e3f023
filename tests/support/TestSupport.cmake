# The suites' shared support library (tests/support/), for the native, Windows and web builds
# alike.
file(GLOB TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_library(vantorelle_test_support STATIC ${TEST_SUPPORT_SOURCES})
target_link_libraries(vantorelle_test_support PUBLIC vantorelle_player GTest::gtest)
target_include_directories(vantorelle_test_support PUBLIC ${CMAKE_SOURCE_DIR})
# Where the tests find the sources and the built tools (see tests/support/Paths.h).
target_compile_definitions(vantorelle_test_support PUBLIC
    VANTORELLE_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}" VANTORELLE_BUILD_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
