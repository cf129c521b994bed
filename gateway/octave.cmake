# SPDX-License-Identifier: BSD-3-Clause
# The GNU Octave modules (ploven.mex, ...): each gateway linked with
# ploven_core, built the way `mkoctfile --mex` builds it (Octave's include
# flags, a shared object whose host symbols resolve when Octave loads it), but
# with the project's warning and floating-point flags. They land in
# <build>/matlab together with copies of their help texts, so one addpath
# gives both the functions and `help ploven`.
find_program(PLOVEN_MKOCTFILE NAMES mkoctfile)
find_program(PLOVEN_OCTAVE_CLI NAMES octave-cli)
if(NOT PLOVEN_MKOCTFILE OR NOT PLOVEN_OCTAVE_CLI)
  message(FATAL_ERROR
    "The Octave module needs GNU Octave and its development files "
    "(Debian packages octave and liboctave-dev; tools/deps.sh installs them). "
    "Configure with -DPLOVEN_OCTAVE=OFF to build without it.")
endif()

execute_process(COMMAND ${PLOVEN_MKOCTFILE} -p INCFLAGS
  OUTPUT_VARIABLE _ploven_octave_incflags
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _ploven_octave_rc)
if(NOT _ploven_octave_rc EQUAL 0)
  message(FATAL_ERROR "${PLOVEN_MKOCTFILE} -p INCFLAGS failed")
endif()
separate_arguments(_ploven_octave_incflags UNIX_COMMAND "${_ploven_octave_incflags}")
set(PLOVEN_OCTAVE_INCLUDE_DIRS)
foreach(_flag IN LISTS _ploven_octave_incflags)
  if(_flag MATCHES "^-I(.+)$")
    list(APPEND PLOVEN_OCTAVE_INCLUDE_DIRS "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(PLOVEN_MATLAB_DIR ${CMAKE_BINARY_DIR}/matlab)

# What every gateway shares (input checks, the host's Ctrl-C), declared with
# ploven_gateway_shared: compiled once for this host, linked into each module
# beside ploven_core. PLOVEN_HOST_OCTAVE: Ctrl-C is the interpreter's own
# pending-interrupt state.
add_library(ploven_octave_gateway STATIC)
foreach(_source IN LISTS PLOVEN_GATEWAY_SHARED_SOURCES)
  target_sources(ploven_octave_gateway PRIVATE ${PROJECT_SOURCE_DIR}/${_source})
endforeach()
# Octave's headers are not ours to hold to -Werror.
target_include_directories(ploven_octave_gateway SYSTEM PUBLIC ${PLOVEN_OCTAVE_INCLUDE_DIRS})
target_compile_definitions(ploven_octave_gateway PUBLIC PLOVEN_HOST_OCTAVE)
target_link_libraries(ploven_octave_gateway PUBLIC ploven_core)

# One module per compiled function, NAME_octave, with -Bsymbolic as mkoctfile
# links; the core's symbols stay private to the module, so only mexFunction
# is visible to the host.
foreach(_name IN LISTS PLOVEN_MODULES)
  set(_sources)
  foreach(_source IN LISTS PLOVEN_MODULE_${_name}_SOURCES)
    list(APPEND _sources ${PROJECT_SOURCE_DIR}/${_source})
  endforeach()
  add_library(${_name}_octave MODULE ${_sources})
  target_link_libraries(${_name}_octave PRIVATE ploven_octave_gateway)
  target_link_options(${_name}_octave PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  set_target_properties(${_name}_octave PROPERTIES
    OUTPUT_NAME ${_name}
    PREFIX ""
    SUFFIX ".mex"
    # The generator expression keeps multi-config generators from adding a
    # per-configuration subdirectory: the help text must sit beside the
    # module.
    LIBRARY_OUTPUT_DIRECTORY "${PLOVEN_MATLAB_DIR}/${PLOVEN_MODULE_${_name}_FOLDER}$<0:>")
endforeach()

# Beside the modules, the toolbox's files (help texts,
# ploven_version.m, the demo and its data), so that the one folder on the
# path answers `help` for every function a help text names; and build_ploven
# told where its sources are.
foreach(_pair IN LISTS PLOVEN_BUILD_FOLDER_FILES)
  string(REPLACE "|" ";" _parts "${_pair}")
  list(GET _parts 0 _source)
  list(GET _parts 1 _path)
  configure_file(${_source} ${PLOVEN_MATLAB_DIR}/${_path} COPYONLY)
endforeach()
set(PLOVEN_SOURCE_ROOT ${PROJECT_SOURCE_DIR})
configure_file(${PROJECT_SOURCE_DIR}/matlab/build_ploven.m
               ${PLOVEN_MATLAB_DIR}/build_ploven.m @ONLY)

# Octave tests: each script ends the interpreter with a non-zero status on
# the first failed check.
set(PLOVEN_OCTAVE_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/octave_tests)
file(MAKE_DIRECTORY ${PLOVEN_OCTAVE_TEST_DIR})
file(GLOB PLOVEN_OCTAVE_TESTS CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/octave/test_*.m)
foreach(_script IN LISTS PLOVEN_OCTAVE_TESTS)
  get_filename_component(_name ${_script} NAME_WE)
  add_test(NAME octave_${_name}
    COMMAND ${PLOVEN_OCTAVE_CLI} --norc --no-history --quiet
            --path ${PROJECT_SOURCE_DIR}/tests/octave
            --path ${PROJECT_SOURCE_DIR}/matlab/examples
            --path ${PLOVEN_MATLAB_DIR}
            ${_script}
    WORKING_DIRECTORY ${PLOVEN_OCTAVE_TEST_DIR})
  set_tests_properties(octave_${_name} PROPERTIES
    ENVIRONMENT "PLOVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR};PLOVEN_MODULE_DIR=${PLOVEN_MATLAB_DIR};PLOVEN_TEST_OUTPUT=${PLOVEN_OCTAVE_TEST_DIR}"
    # Plots are written headless, as on a machine without a display.
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:"
    TIMEOUT 600)
endforeach()

# Ctrl-C during a fit, typed into an interactive octave-cli on a
# pseudo-terminal.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  # One long computation per function, each stopped by a typed Ctrl-C.
  foreach(_which IN ITEMS ploven plovenpath plovenfit plovenfit_fixed plovenfit_panel)
    set(_name octave_interrupt_${_which})
    if(_which STREQUAL "ploven")
      set(_name octave_interrupt)
    endif()
    add_test(NAME ${_name}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/octave/interrupt_test.py
              ${PLOVEN_OCTAVE_CLI} ${PLOVEN_MATLAB_DIR} ${PROJECT_SOURCE_DIR}/tests/octave
              ${_which}
      WORKING_DIRECTORY ${PLOVEN_OCTAVE_TEST_DIR})
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "PLOVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      TIMEOUT 300)
  endforeach()
else()
  message(WARNING "python3 not found: the Octave interrupt test is not run "
                  "(tools/deps.sh installs it)")
endif()
