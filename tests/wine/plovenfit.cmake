# SPDX-License-Identifier: BSD-3-Clause
# plovenfit_core.mexw64: its PE tables, and its outputs under Wine against
# the core's own fit, to the last bit, with its errors. Uses the stand-in
# DLLs, the prefix and the folder of the ploven tests.
ploven_wine_host(plovenfit_core plovenfit_host.cpp ploven_fit)
set(_fit_module_copy ${plovenfit_core_WINE_COPY})

add_test(NAME wine_plovenfit_module_tables
  COMMAND ${PLOVEN_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/check_module_tables.sh
          ${PLOVEN_OBJDUMP} $<TARGET_FILE:plovenfit_core_mexw64>
          ${CMAKE_CURRENT_SOURCE_DIR}/plovenfit_core_libmx.imports
          ${CMAKE_CURRENT_SOURCE_DIR}/plovenfit_core_libmex.imports)
ploven_wine_test(wine_plovenfit
  ${PLOVEN_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/wine_host.sh run ${PLOVEN_WINE_STATE}
  plovenfit ${PLOVEN_WINE_BIN}/plovenfit_core_host.exe ${_fit_module_copy})
