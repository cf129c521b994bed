# SPDX-License-Identifier: BSD-3-Clause
# plovenfit_core.mexw64, the private core of plovenfit.m for MATLAB on
# Windows, built like ploven.mexw64: everything linked in, its own export
# table, imports only from libmx, libmex and Windows' own DLLs (the list it
# may use is in tests/wine/plovenfit_core_*.imports).
add_library(plovenfit_core_mexw64 MODULE
  ${PROJECT_SOURCE_DIR}/gateway/plovenfit_core_mex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plovenfit_core.def)
set_target_properties(plovenfit_core_mexw64 PROPERTIES
  OUTPUT_NAME plovenfit_core
  PREFIX ""
  SUFFIX ".mexw64")
target_link_libraries(plovenfit_core_mexw64 PRIVATE ploven_mexw64_gateway ploven_fit)
target_link_options(plovenfit_core_mexw64 PRIVATE -static -Wl,--exclude-all-symbols
  $<$<CONFIG:Release>:-s>)
