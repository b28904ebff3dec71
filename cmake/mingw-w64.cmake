# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for std::thread
# and friends), statically linked: the programs need no DLL beside them.
#   cmake --preset windows && cmake --build --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNEX_MINGW}-windres)

# Libraries, headers and packages come from the MinGW tree only: glibc's headers in /usr/include
# would shadow MinGW's. Header-only packages of the host reach the build through a folder of their
# own (cmake/WindowsHostHeaders.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${VARNEX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (cmake/wine-run.sh: a prefix of the build's own, no network, no
# Mono or Gecko).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
