# 32-bit Windows with Debian's MinGW-w64; the tests need 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARNIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
