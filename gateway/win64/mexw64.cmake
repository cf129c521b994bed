# SPDX-License-Identifier: BSD-3-Clause
# The MATLAB module for 64-bit Windows, ploven.mexw64: the gateway linked
# with ploven_core into a DLL whose only export is mexFunction, with the C++
# runtime, libgcc and winpthread linked in (a user's machine has no MinGW
# DLLs), so that it needs nothing but MATLAB's libmx.dll and libmex.dll and
# Windows' own KERNEL32.dll and msvcrt.dll.
set(PLOVEN_WIN64_DIR ${CMAKE_CURRENT_LIST_DIR})

set(PLOVEN_MATLAB_ROOT "" CACHE PATH
  "MATLAB installation whose mex.h and libmx/libmex import libraries to use (empty: our own)")

add_library(ploven_mexw64 MODULE
  ${CMAKE_CURRENT_SOURCE_DIR}/ploven_mex.cpp
  ${PLOVEN_WIN64_DIR}/ploven.def)
set_target_properties(ploven_mexw64 PROPERTIES
  OUTPUT_NAME ploven
  PREFIX ""
  SUFFIX ".mexw64")
target_link_libraries(ploven_mexw64 PRIVATE ploven_core)
# -static takes libstdc++, libgcc and winpthread from their archives. The
# .def file fixes the export table; no symbol of those archives is exported
# on its own.
target_link_options(ploven_mexw64 PRIVATE -static -Wl,--exclude-all-symbols
  $<$<CONFIG:Release>:-s>)

if(PLOVEN_MATLAB_ROOT AND EXISTS "${PLOVEN_MATLAB_ROOT}/extern/include/mex.h")
  # MATLAB's own headers, with the 32-bit-size API the gateway binds to.
  target_include_directories(ploven_mexw64 SYSTEM PRIVATE
    ${PLOVEN_MATLAB_ROOT}/extern/include)
  target_compile_definitions(ploven_mexw64 PRIVATE MX_COMPAT_32)
  set(_ploven_mx_lib ${PLOVEN_MATLAB_ROOT}/extern/lib/win64/mingw64/libmx.lib)
  set(_ploven_mex_lib ${PLOVEN_MATLAB_ROOT}/extern/lib/win64/mingw64/libmex.lib)
  target_link_libraries(ploven_mexw64 PRIVATE ${_ploven_mx_lib} ${_ploven_mex_lib})
else()
  target_include_directories(ploven_mexw64 PRIVATE ${PLOVEN_WIN64_DIR}/include)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES ${PLOVEN_MINGW_TRIPLET}-dlltool dlltool)
  endif()
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found (Debian package binutils-mingw-w64-x86-64)")
  endif()
  set(_ploven_import_libs)
  foreach(_dll IN ITEMS libmx libmex)
    set(_lib ${CMAKE_CURRENT_BINARY_DIR}/${_dll}.a)
    add_custom_command(OUTPUT ${_lib}
      COMMAND ${CMAKE_DLLTOOL} --input-def ${PLOVEN_WIN64_DIR}/${_dll}.def
              --dllname ${_dll}.dll --output-lib ${_lib}
      DEPENDS ${PLOVEN_WIN64_DIR}/${_dll}.def
      COMMENT "Import library for ${_dll}.dll"
      VERBATIM)
    list(APPEND _ploven_import_libs ${_lib})
  endforeach()
  add_custom_target(ploven_win64_import_libs DEPENDS ${_ploven_import_libs})
  add_dependencies(ploven_mexw64 ploven_win64_import_libs)
  target_link_libraries(ploven_mexw64 PRIVATE ${_ploven_import_libs})
endif()

# The tests live with the others but only make sense in this build.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${PROJECT_BINARY_DIR}/tests/wine)
