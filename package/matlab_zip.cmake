# SPDX-License-Identifier: BSD-3-Clause
# ploven-<version>-win64.zip, the toolbox folder for MATLAB on 64-bit
# Windows: ploven/ with every .mexw64 module, the help texts, MATLAB-side
# functions, demo and data, Contents.m (which MATLAB's `ver` reads), COPYING
# and a short README.txt. Unzipped anywhere and added to the path, it is
# the whole toolbox; no MATLAB is needed to make it.
set(PLOVEN_MATLAB_PACKAGE ${CMAKE_BINARY_DIR}/ploven-${PROJECT_VERSION}-win64.zip)

configure_file(${PROJECT_SOURCE_DIR}/package/README.txt.in
               ${PLOVEN_TOOLBOX_DIR}/README.txt @ONLY)
set(_files
  "${PROJECT_SOURCE_DIR}/COPYING|COPYING"
  "${PLOVEN_TOOLBOX_DIR}/README.txt|README.txt"
  "${PLOVEN_CONTENTS_M}|Contents.m"
  ${PLOVEN_TOOLBOX_FILES})
set(_targets)
foreach(_name IN LISTS PLOVEN_MODULES)
  list(APPEND _files
    "$<TARGET_FILE:${_name}_mexw64>|${PLOVEN_MODULE_${_name}_FOLDER}${_name}.mexw64")
  list(APPEND _targets ${_name}_mexw64)
endforeach()

ploven_package(TARGET matlab_package ARCHIVE ${PLOVEN_MATLAB_PACKAGE}
               FORMAT zip FILES ${_files} DEPENDS ${_targets})

# The zip as a user gets it: unzipped, its files are those of the table and
# every module passes the check of its PE tables; then, under Wine, the
# stand-in host loads each module from the unzipped folder and the ploven
# module there reproduces the golden fixtures.
set(_unzipped ${CMAKE_BINARY_DIR}/package/matlab_package_test)
set(_check_zip ${PROJECT_SOURCE_DIR}/tests/package/check_zip.sh)
add_test(NAME matlab_package_unzip
  COMMAND bash ${_check_zip} unzip ${PLOVEN_MATLAB_PACKAGE} ${_unzipped})
set_tests_properties(matlab_package_unzip PROPERTIES FIXTURES_SETUP matlab_unzipped)
add_test(NAME matlab_package
  COMMAND bash ${_check_zip} check ${PLOVEN_MATLAB_PACKAGE}
          ${PROJECT_SOURCE_DIR}/tests/package/toolbox_files.txt
          ${_unzipped} ${PLOVEN_OBJDUMP}
          ${PROJECT_SOURCE_DIR}/gateway/win64/libmx.def
          ${PROJECT_SOURCE_DIR}/gateway/win64/libmex.def)
set_tests_properties(matlab_package PROPERTIES FIXTURES_REQUIRED matlab_unzipped)
set(_wine_host ${PROJECT_SOURCE_DIR}/tests/wine/wine_host.sh)
set(_wine_state ${PROJECT_BINARY_DIR}/tests/wine/state)
set(_wine_bin ${PROJECT_BINARY_DIR}/tests/wine/bin)
add_test(NAME wine_package_load
  COMMAND bash ${_wine_host} load ${_wine_state} ${_wine_bin}/ploven_host.exe
          ${_unzipped}/ploven)
add_test(NAME wine_package_golden
  COMMAND bash ${_wine_host} golden ${_wine_state} ${_wine_bin}/ploven_host.exe
          ${_unzipped}/ploven/ploven.mexw64 ${PROJECT_SOURCE_DIR}/tests/golden)
set_tests_properties(wine_package_load wine_package_golden PROPERTIES
  FIXTURES_REQUIRED "wine_prefix;matlab_unzipped"
  RESOURCE_LOCK wine_prefix
  TIMEOUT 600)
