# SPDX-License-Identifier: BSD-3-Clause
# ploven-<version>.tar.gz, the package Octave's `pkg install` takes: the
# folder ploven/ with DESCRIPTION, COPYING, INDEX, NEWS, inst/ (help texts,
# MATLAB-side functions, demo and data, Contents.m) and src/ (the C++
# sources with a Makefile that builds every module with mkoctfile --mex).
set(PLOVEN_OCTAVE_PACKAGE ${CMAKE_BINARY_DIR}/ploven-${PROJECT_VERSION}.tar.gz)

configure_file(${PROJECT_SOURCE_DIR}/package/DESCRIPTION.in
               ${PLOVEN_TOOLBOX_DIR}/DESCRIPTION @ONLY)

# The Makefile: the core folders (each compiled whole, as ploven_core is),
# the shared gateway sources, then one rule per module linking its gateway
# objects with the shared ones and the core.
string(REPLACE ";" " " PLOVEN_MAKE_CORE_FOLDERS "${PLOVEN_CORE_FOLDER_LIST}")
set(PLOVEN_MAKE_MODULE_FILES)
set(PLOVEN_MAKE_MODULE_RULES)
set(PLOVEN_MAKE_GATEWAY_OBJECTS)
set(_files
  "${PROJECT_SOURCE_DIR}/COPYING|COPYING"
  "${PROJECT_SOURCE_DIR}/NEWS|NEWS"
  "${PLOVEN_TOOLBOX_DIR}/DESCRIPTION|DESCRIPTION"
  "${PLOVEN_INDEX}|INDEX"
  "${PLOVEN_CONTENTS_M}|inst/Contents.m"
  "${PLOVEN_TOOLBOX_DIR}/Makefile|src/Makefile")
foreach(_pair IN LISTS PLOVEN_TOOLBOX_FILES)
  string(REPLACE "|" ";" _parts "${_pair}")
  list(GET _parts 0 _source)
  list(GET _parts 1 _path)
  list(APPEND _files "${_source}|inst/${_path}")
endforeach()
# The gateway sources every module links are compiled once.
set(PLOVEN_MAKE_SHARED_OBJECTS)
foreach(_source IN LISTS PLOVEN_GATEWAY_SHARED_SOURCES)
  string(REGEX REPLACE "\\.cpp$" ".o" _object ${_source})
  string(APPEND PLOVEN_MAKE_SHARED_OBJECTS " ${_object}")
  list(APPEND _files "${PROJECT_SOURCE_DIR}/${_source}|src/${_source}")
endforeach()
string(STRIP "${PLOVEN_MAKE_SHARED_OBJECTS}" PLOVEN_MAKE_SHARED_OBJECTS)
foreach(_name IN LISTS PLOVEN_MODULES)
  set(_module ../inst/${PLOVEN_MODULE_${_name}_FOLDER}${_name}.mex)
  set(_objects)
  foreach(_source IN LISTS PLOVEN_MODULE_${_name}_SOURCES)
    string(REGEX REPLACE "\\.cpp$" ".o" _object ${_source})
    list(APPEND _objects ${_object})
    list(APPEND _files "${PROJECT_SOURCE_DIR}/${_source}|src/${_source}")
  endforeach()
  string(REPLACE ";" " " _objects "${_objects}")
  string(APPEND PLOVEN_MAKE_MODULE_FILES " ${_module}")
  string(APPEND PLOVEN_MAKE_MODULE_RULES
    "${_module}: ${_objects} $(SHARED_OBJECTS) $(CORE_OBJECTS)\n\t@mkdir -p $(@D)\n\t$(MKOCTFILE) --mex -o $@ $^\n\n")
  string(APPEND PLOVEN_MAKE_GATEWAY_OBJECTS " ${_objects}")
endforeach()
string(STRIP "${PLOVEN_MAKE_MODULE_FILES}" PLOVEN_MAKE_MODULE_FILES)
# Gateway sources shared by several modules are compiled once.
string(STRIP "${PLOVEN_MAKE_GATEWAY_OBJECTS}" PLOVEN_MAKE_GATEWAY_OBJECTS)
separate_arguments(PLOVEN_MAKE_GATEWAY_OBJECTS)
list(REMOVE_DUPLICATES PLOVEN_MAKE_GATEWAY_OBJECTS)
string(REPLACE ";" " " PLOVEN_MAKE_GATEWAY_OBJECTS "${PLOVEN_MAKE_GATEWAY_OBJECTS}")
configure_file(${PROJECT_SOURCE_DIR}/package/Makefile.in
               ${PLOVEN_TOOLBOX_DIR}/Makefile @ONLY)
foreach(_file IN LISTS PLOVEN_CORE_SOURCES PLOVEN_CORE_HEADERS PLOVEN_GATEWAY_HEADERS)
  file(RELATIVE_PATH _path ${PROJECT_SOURCE_DIR} ${_file})
  list(APPEND _files "${_file}|src/${_path}")
endforeach()
list(REMOVE_DUPLICATES _files)

ploven_package(TARGET octave_package ARCHIVE ${PLOVEN_OCTAVE_PACKAGE}
               FORMAT gnutar FILES ${_files})

add_test(NAME octave_package
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/check_octave_package.sh
          ${PLOVEN_OCTAVE_CLI} ${PLOVEN_OCTAVE_PACKAGE}
          ${PROJECT_SOURCE_DIR}/tests/package/toolbox_files.txt
          ${PROJECT_SOURCE_DIR}/tests/golden/n3_three_breaks.bin
          ${CMAKE_BINARY_DIR}/package/octave_package_test)
set_tests_properties(octave_package PROPERTIES TIMEOUT 600)
