# Cross toolchain for the 32-bit Windows build of the PC program:
# Debian's mingw-w64 (i686-w64-mingw32).
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
