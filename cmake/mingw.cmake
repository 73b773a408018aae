# What the two Windows toolchains share; cmake/mingw-i686.cmake and
# cmake/mingw-x86_64.cmake set FENNROW_MINGW_PREFIX, FENNROW_WINEARCH and
# the processor, then include this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FENNROW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENNROW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FENNROW_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FENNROW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and the DLL carry their runtime with them, so that Wine
# needs nothing from the mingw installation at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Wine in the build tree's prefix of the same bitness
# (build/wineprefix, build/wineprefix64; tools/setup makes both).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run --${FENNROW_WINEARCH})
