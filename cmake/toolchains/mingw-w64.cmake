# Cross-compiling for Windows with Debian's MinGW-w64 (the POSIX threads
# flavour, for std::thread and std::mutex), for the target that the
# including toolchain file names in TARNIK_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR. Tests run under Wine, whose launcher picks the
# loader of the program's width.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TARNIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIK_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TARNIK_WINE NAMES wine wine64 PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNIK_WINE})
