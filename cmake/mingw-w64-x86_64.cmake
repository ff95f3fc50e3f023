# Cross build of the Windows edition on Debian: mingw-w64, x86_64, the posix-threads compilers.
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVANTORELLE_HOST_TOOLS=build/VantorelleHostTools.cmake
# The song is compiled and embedded by the native build's tools (VANTORELLE_HOST_TOOLS, written
# by every native build); the programs run under Wine as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: the C++ runtime, libgcc and winpthreads, so each .exe needs only the
# system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VANTORELLE_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANTORELLE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTORELLE_WINE})
endif()
