# Cross toolchain for the 32-bit Windows build (Debian's mingw-w64).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FENNROW_MINGW_PREFIX i686-w64-mingw32)
set(FENNROW_WINEARCH win32)

# Doubles are computed as doubles: the x87 unit's extended precision would
# round sums such as 0.49999999999999994 + 0.5 differently.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
