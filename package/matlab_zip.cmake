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
