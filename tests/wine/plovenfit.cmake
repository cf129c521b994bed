# SPDX-License-Identifier: BSD-3-Clause
# plovenfit_core.mexw64: its PE tables, and its outputs under Wine against
# the core's own fit, to the last bit, with its errors. Uses the stand-in
# DLLs, the prefix and the folder of the ploven tests.
set(_fit_module_copy ${PLOVEN_WINE_BIN}/plovenfit_core.mexw64)
add_custom_command(OUTPUT ${_fit_module_copy}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:plovenfit_core_mexw64> ${_fit_module_copy}
  DEPENDS plovenfit_core_mexw64
  COMMENT "plovenfit_core.mexw64 beside the stand-in host"
  VERBATIM)
add_executable(plovenfit_host plovenfit_host.cpp standin_call.cpp)
set_target_properties(plovenfit_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PLOVEN_WINE_BIN})
target_include_directories(plovenfit_host PRIVATE
  ${PLOVEN_WIN64_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(plovenfit_host PRIVATE ploven_standin_mx ploven_fit)
target_link_options(plovenfit_host PRIVATE -static)
add_custom_target(plovenfit_wine_folder ALL DEPENDS ${_fit_module_copy})
add_dependencies(plovenfit_wine_folder plovenfit_host ploven_wine_folder)

add_test(NAME wine_plovenfit_module_tables
  COMMAND ${PLOVEN_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/check_module_tables.sh
          ${PLOVEN_OBJDUMP} $<TARGET_FILE:plovenfit_core_mexw64>
          ${CMAKE_CURRENT_SOURCE_DIR}/plovenfit_core_libmx.imports
          ${CMAKE_CURRENT_SOURCE_DIR}/plovenfit_core_libmex.imports)
add_test(NAME wine_plovenfit
  COMMAND ${PLOVEN_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/wine_host.sh run ${PLOVEN_WINE_STATE}
          plovenfit ${PLOVEN_WINE_BIN}/plovenfit_host.exe ${_fit_module_copy})
set_tests_properties(wine_plovenfit PROPERTIES
  FIXTURES_REQUIRED wine_prefix
  RESOURCE_LOCK wine_prefix
  TIMEOUT 600)
