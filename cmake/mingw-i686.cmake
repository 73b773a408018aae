# Cross toolchain for the 32-bit Windows build (Debian's mingw-w64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FENNROW_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FENNROW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENNROW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${FENNROW_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FENNROW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Doubles are computed as doubles: the x87 unit's extended precision would
# round sums such as 0.49999999999999994 + 0.5 differently.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Test programs and the DLL carry their runtime with them, so that Wine
# needs nothing from the mingw installation at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Wine in the build tree's 32-bit prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
