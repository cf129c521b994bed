# SPDX-License-Identifier: BSD-3-Clause
# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model),
# the compiler pair MATLAB accepts for MEX files on Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PLOVEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PLOVEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLOVEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PLOVEN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PLOVEN_MINGW_TRIPLET})
# Build tools (dlltool, objdump, wine) come from the build machine, libraries
# and headers only from the target's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
