# Cross toolchain for the 64-bit Windows build (Debian's mingw-w64), for
# 64-bit Outlook. Doubles are SSE doubles on x86-64 already.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FENNROW_MINGW_PREFIX x86_64-w64-mingw32)
set(FENNROW_WINEARCH win64)

include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
