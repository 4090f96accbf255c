# Cross toolchain for the 64-bit Windows build of the PC program:
# Debian's mingw-w64 (x86_64-w64-mingw32).
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
