# SPDX-License-Identifier: BSD-3-Clause
# The MATLAB modules for 64-bit Windows (ploven.mexw64, ...): each gateway
# linked with ploven_core into a DLL whose only export is mexFunction, with the C++
# runtime, libgcc and winpthread linked in (a user's machine has no MinGW
# DLLs), so that it needs nothing but MATLAB's libmx.dll and libmex.dll and
# Windows' own KERNEL32.dll and msvcrt.dll.
set(PLOVEN_WIN64_DIR ${CMAKE_CURRENT_LIST_DIR})

set(PLOVEN_MATLAB_ROOT "" CACHE PATH
  "MATLAB installation whose mex.h and libmx/libmex import libraries to use (empty: our own)")

# What every gateway shares (input checks, the host's Ctrl-C), declared with
# ploven_gateway_shared: compiled once for this host, linked into each module
# beside ploven_core.
add_library(ploven_mexw64_gateway STATIC)
foreach(_source IN LISTS PLOVEN_GATEWAY_SHARED_SOURCES)
  target_sources(ploven_mexw64_gateway PRIVATE ${PROJECT_SOURCE_DIR}/${_source})
endforeach()
target_link_libraries(ploven_mexw64_gateway PUBLIC ploven_core)

# One DLL per compiled function, NAME_mexw64 writing NAME.mexw64, whose
# export table (NAME.def, written here) holds mexFunction alone.
foreach(_name IN LISTS PLOVEN_MODULES)
  set(_def ${CMAKE_CURRENT_BINARY_DIR}/${_name}.def)
  file(CONFIGURE OUTPUT ${_def} CONTENT
"; The export table of ${_name}.mexw64: MATLAB looks up mexFunction and nothing
; else may leak out of the statically linked runtime.
LIBRARY ${_name}.mexw64
EXPORTS
    mexFunction
")
  set(_sources)
  foreach(_source IN LISTS PLOVEN_MODULE_${_name}_SOURCES)
    list(APPEND _sources ${PROJECT_SOURCE_DIR}/${_source})
  endforeach()
  add_library(${_name}_mexw64 MODULE ${_sources} ${_def})
  set_target_properties(${_name}_mexw64 PROPERTIES
    OUTPUT_NAME ${_name}
    PREFIX ""
    SUFFIX ".mexw64")
  target_link_libraries(${_name}_mexw64 PRIVATE ploven_mexw64_gateway)
  # -static takes libstdc++, libgcc and winpthread from their archives. The
  # .def file fixes the export table; no symbol of those archives is exported
  # on its own.
  target_link_options(${_name}_mexw64 PRIVATE -static -Wl,--exclude-all-symbols
    $<$<CONFIG:Release>:-s>)
endforeach()

if(PLOVEN_MATLAB_ROOT AND EXISTS "${PLOVEN_MATLAB_ROOT}/extern/include/mex.h")
  # MATLAB's own headers, with the 32-bit-size API the gateway binds to.
  target_include_directories(ploven_mexw64_gateway SYSTEM PUBLIC
    ${PLOVEN_MATLAB_ROOT}/extern/include)
  target_compile_definitions(ploven_mexw64_gateway PUBLIC MX_COMPAT_32)
  set(_ploven_mx_lib ${PLOVEN_MATLAB_ROOT}/extern/lib/win64/mingw64/libmx.lib)
  set(_ploven_mex_lib ${PLOVEN_MATLAB_ROOT}/extern/lib/win64/mingw64/libmex.lib)
  target_link_libraries(ploven_mexw64_gateway PUBLIC ${_ploven_mx_lib} ${_ploven_mex_lib})
else()
  target_include_directories(ploven_mexw64_gateway PUBLIC ${PLOVEN_WIN64_DIR}/include)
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
  add_dependencies(ploven_mexw64_gateway ploven_win64_import_libs)
  target_link_libraries(ploven_mexw64_gateway PUBLIC ${_ploven_import_libs})
endif()

# The tests live with the others but only make sense in this build.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${PROJECT_BINARY_DIR}/tests/wine)
