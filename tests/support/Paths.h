#pragma once
// The source tree and the build tree, as configured; the environment variables
// VANTORELLE_SOURCE_DIR and VANTORELLE_BUILD_DIR override them.
#include <cstdlib>
#include <string>

namespace vantorelle::test {

inline std::string sourceDir() {
    const char* dir = std::getenv("VANTORELLE_SOURCE_DIR");
    return dir && *dir ? dir : VANTORELLE_SOURCE_DIR_DEFAULT;
}

inline std::string buildDir() {
    const char* dir = std::getenv("VANTORELLE_BUILD_DIR");
    return dir && *dir ? dir : VANTORELLE_BUILD_DIR_DEFAULT;
}

}  // namespace vantorelle::test
