# SPDX-License-Identifier: BSD-3-Clause
# The parts of the toolbox, declared once in the top-level CMakeLists.txt with
# ploven_core_folder, ploven_gateway_shared, ploven_module and
# ploven_matlab_file. The builds for
# both hosts, the Octave package and the MATLAB zip read them from here, so
# that none of them keeps a list of its own that could fall behind.
#
# ploven_toolbox_finish() then sets, for the rest of the build:
#   PLOVEN_CORE_SOURCES      every .cpp of the core folders
#   PLOVEN_CORE_HEADERS      every .h of the core folders
#   PLOVEN_GATEWAY_HEADERS   every .h of gateway/ (shared by the gateways)
#   PLOVEN_GATEWAY_SHARED_SOURCES  the gateway sources every module links
#                            (relative to the source root)
#   PLOVEN_MODULES           the compiled functions' names
#   PLOVEN_TOOLBOX_FILES     pairs "source|path in the toolbox folder" of the
#                            help texts, MATLAB-side functions and data, as
#                            the packages hold them
#   PLOVEN_BUILD_FOLDER_FILES  the same files as they are in the checkout,
#                            for the build folder (which also holds
#                            build_ploven)
#   PLOVEN_CONTENTS_M        the generated Contents.m
#   PLOVEN_INDEX             the generated INDEX of the Octave package
# and for each module NAME: PLOVEN_MODULE_<NAME>_SOURCES (gateway sources,
# relative to the source root) and PLOVEN_MODULE_<NAME>_FOLDER ("" or
# "private/").

set(PLOVEN_TOOLBOX_DIR ${CMAKE_BINARY_DIR}/toolbox)

function(ploven_core_folder folder)
  if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
    message(FATAL_ERROR "core folder ${folder} does not exist")
  endif()
  set_property(GLOBAL APPEND PROPERTY PLOVEN_CORE_FOLDERS ${folder})
endfunction()

function(ploven_gateway_shared)
  foreach(source IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "shared gateway source ${source} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY PLOVEN_GATEWAY_SHARED_SOURCES ${source})
  endforeach()
endfunction()

function(ploven_module name)
  cmake_parse_arguments(arg "PRIVATE" "CATEGORY" "SOURCES" ${ARGN})
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "module ${name}: no SOURCES")
  endif()
  foreach(source IN LISTS arg_SOURCES)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "module ${name}: ${source} does not exist")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PLOVEN_MODULES ${name})
  set_property(GLOBAL PROPERTY PLOVEN_MODULE_${name}_SOURCES ${arg_SOURCES})
  if(arg_PRIVATE)
    set_property(GLOBAL PROPERTY PLOVEN_MODULE_${name}_FOLDER "private/")
  else()
    set_property(GLOBAL PROPERTY PLOVEN_MODULE_${name}_FOLDER "")
    if(NOT arg_CATEGORY)
      message(FATAL_ERROR "module ${name}: a public function needs a CATEGORY")
    endif()
    # The help text goes wherever the module goes.
    ploven_matlab_file(${name}.m CATEGORY "${arg_CATEGORY}")
  endif()
endfunction()

function(ploven_matlab_file path)
  cmake_parse_arguments(arg "" "CATEGORY" "" ${ARGN})
  set(source ${PROJECT_SOURCE_DIR}/matlab/${path})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "matlab/${path} does not exist")
  endif()
  get_filename_component(name ${path} NAME)
  if(name MATCHES "^(.+)\\.in$")
    set(name ${CMAKE_MATCH_1})
    configure_file(${source} ${PLOVEN_TOOLBOX_DIR}/configured/${name} @ONLY)
    set(source ${PLOVEN_TOOLBOX_DIR}/configured/${name})
  endif()
  # Only a private/ folder keeps its place: examples and data sit beside the
  # functions, so that one path entry gives all of them.
  if(path MATCHES "(^|/)private/")
    set(name private/${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY PLOVEN_TOOLBOX_FILES "${source}|${name}")
  if(arg_CATEGORY)
    get_property(categories GLOBAL PROPERTY PLOVEN_CATEGORIES)
    if(NOT arg_CATEGORY IN_LIST categories)
      set_property(GLOBAL APPEND PROPERTY PLOVEN_CATEGORIES "${arg_CATEGORY}")
    endif()
    string(MAKE_C_IDENTIFIER "${arg_CATEGORY}" key)
    set_property(GLOBAL APPEND PROPERTY PLOVEN_CATEGORY_${key} "${source}")
  endif()
endfunction()

# The text after the name on the H1 line of an .m file's help, e.g.
# "Structural breaks in a linear regression (MEX function)." for ploven.m.
function(_ploven_h1_line file out_var)
  file(STRINGS ${file} lines LIMIT_COUNT 3)
  foreach(line IN LISTS lines)
    if(line MATCHES "^%[A-Za-z0-9_]+[ \t]+(.+)$")
      set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${file}: no H1 line (%NAME  summary) at its start")
endfunction()

# A help text of the packages names under "See also" only functions the
# packages hold: files of the checkout's matlab/ that they do not ship
# (build_ploven, which builds from a checkout) are dropped from the copy
# written into the packages.
function(_ploven_packaged_files files out_var)
  set(shipped)
  foreach(pair IN LISTS files)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 1 path)
    if(path MATCHES "\\.m$")
      get_filename_component(function ${path} NAME_WE)
      list(APPEND shipped ${function})
    endif()
  endforeach()
  file(GLOB_RECURSE checkout_m CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/matlab/*.m)
  set(unshipped)
  foreach(file IN LISTS checkout_m)
    get_filename_component(function ${file} NAME_WE)
    if(NOT function IN_LIST shipped)
      string(TOUPPER ${function} function)
      list(APPEND unshipped ${function})
    endif()
  endforeach()
  set(result)
  foreach(pair IN LISTS files)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 path)
    if(path MATCHES "\\.m$")
      file(READ ${source} text)
      string(REGEX MATCH "\n%[ \t]*See also [^\n]*" line "${text}")
      if(line)
        set(kept "${line}")
        foreach(function IN LISTS unshipped)
          string(REPLACE " ${function}, " " " kept "${kept}")
          string(REPLACE ", ${function}." "." kept "${kept}")
        endforeach()
        if(NOT kept STREQUAL line)
          string(REPLACE "${line}" "${kept}" text "${text}")
          set(copy ${PLOVEN_TOOLBOX_DIR}/packaged/${path})
          file(WRITE ${copy}.new "${text}")
          configure_file(${copy}.new ${copy} COPYONLY)
          set(pair "${copy}|${path}")
        endif()
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
                     CMAKE_CONFIGURE_DEPENDS ${source})
      endif()
    endif()
    list(APPEND result "${pair}")
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(ploven_toolbox_finish)
  get_property(folders GLOBAL PROPERTY PLOVEN_CORE_FOLDERS)
  set(sources)
  set(headers)
  foreach(folder IN LISTS folders)
    file(GLOB cpp CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    file(GLOB h CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(APPEND sources ${cpp})
    list(APPEND headers ${h})
  endforeach()
  file(GLOB gateway_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/*.h)
  get_property(modules GLOBAL PROPERTY PLOVEN_MODULES)
  foreach(name IN LISTS modules)
    get_property(module_sources GLOBAL PROPERTY PLOVEN_MODULE_${name}_SOURCES)
    get_property(module_folder GLOBAL PROPERTY PLOVEN_MODULE_${name}_FOLDER)
    set(PLOVEN_MODULE_${name}_SOURCES ${module_sources} PARENT_SCOPE)
    set(PLOVEN_MODULE_${name}_FOLDER "${module_folder}" PARENT_SCOPE)
  endforeach()
  get_property(files GLOBAL PROPERTY PLOVEN_TOOLBOX_FILES)
  _ploven_packaged_files("${files}" packaged_files)
  get_property(gateway_shared GLOBAL PROPERTY PLOVEN_GATEWAY_SHARED_SOURCES)

  # Dates in the form each file's readers expect; SOURCE_DATE_EPOCH, when
  # set, makes a package the same on every rebuild.
  string(TIMESTAMP date_iso "%Y-%m-%d" UTC)
  string(TIMESTAMP date_matlab "%d-%b-%Y" UTC)
  set(PLOVEN_DATE ${date_iso} PARENT_SCOPE)

  # Contents.m: what `help ploven` on the folder and MATLAB's `ver` show;
  # ver reads the toolbox's name from line 1 and its version from line 2.
  set(contents "% ploven: structural breaks in linear regressions\n")
  string(APPEND contents "% Version ${PROJECT_VERSION} ${date_matlab}\n")
  # INDEX: Octave's list of the package's functions by category.
  set(index "ploven >> Structural breaks in linear regressions\n")
  get_property(categories GLOBAL PROPERTY PLOVEN_CATEGORIES)
  set(width 0)
  foreach(category IN LISTS categories)
    string(MAKE_C_IDENTIFIER "${category}" key)
    get_property(members GLOBAL PROPERTY PLOVEN_CATEGORY_${key})
    foreach(file IN LISTS members)
      get_filename_component(function ${file} NAME_WE)
      string(LENGTH "${function}" length)
      if(length GREATER width)
        set(width ${length})
      endif()
    endforeach()
  endforeach()
  foreach(category IN LISTS categories)
    string(MAKE_C_IDENTIFIER "${category}" key)
    get_property(members GLOBAL PROPERTY PLOVEN_CATEGORY_${key})
    string(APPEND contents "%\n% ${category}\n")
    string(APPEND index "${category}\n")
    foreach(file IN LISTS members)
      get_filename_component(function ${file} NAME_WE)
      _ploven_h1_line(${file} summary)
      string(LENGTH "${function}" length)
      math(EXPR pad "${width} - ${length}")
      string(REPEAT " " ${pad} padding)
      string(APPEND contents "%   ${function}${padding} - ${summary}\n")
      string(APPEND index " ${function}\n")
    endforeach()
  endforeach()
  string(APPEND contents "%\n% Released under the BSD 3-Clause licence: see COPYING.\n")
  string(APPEND contents "\n% SPDX-License-Identifier: BSD-3-Clause\n")
  file(WRITE ${PLOVEN_TOOLBOX_DIR}/Contents.m "${contents}")
  file(WRITE ${PLOVEN_TOOLBOX_DIR}/INDEX "${index}")

  set(PLOVEN_CORE_SOURCES ${sources} PARENT_SCOPE)
  set(PLOVEN_CORE_HEADERS ${headers} PARENT_SCOPE)
  set(PLOVEN_GATEWAY_HEADERS ${gateway_headers} PARENT_SCOPE)
  set(PLOVEN_MODULES ${modules} PARENT_SCOPE)
  set(PLOVEN_TOOLBOX_FILES ${packaged_files} PARENT_SCOPE)
  set(PLOVEN_BUILD_FOLDER_FILES ${files} PARENT_SCOPE)
  set(PLOVEN_GATEWAY_SHARED_SOURCES ${gateway_shared} PARENT_SCOPE)
  set(PLOVEN_CONTENTS_M ${PLOVEN_TOOLBOX_DIR}/Contents.m PARENT_SCOPE)
  set(PLOVEN_INDEX ${PLOVEN_TOOLBOX_DIR}/INDEX PARENT_SCOPE)
  set(PLOVEN_CORE_FOLDER_LIST ${folders} PARENT_SCOPE)
endfunction()

# ploven_package(TARGET name ARCHIVE file FORMAT gnutar|zip FILES pairs...
#                [DEPENDS ...]): a target that lays out the folder ploven/
# from "source|path" pairs (sources may hold generator expressions) and packs
# it. The folder is laid anew every time, so a file dropped from the lists
# is dropped from the package.
function(ploven_package)
  cmake_parse_arguments(arg "" "TARGET;ARCHIVE;FORMAT" "FILES;DEPENDS" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/package/${arg_TARGET})
  set(manifest ${stage}.files)
  file(MAKE_DIRECTORY ${stage})
  set(sources)
  set(lines)
  foreach(pair IN LISTS arg_FILES)
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 source)
    list(GET parts 1 path)
    list(APPEND sources ${source})
    string(APPEND lines "${source}|${path}\n")
  endforeach()
  file(GENERATE OUTPUT ${manifest} CONTENT "${lines}")
  add_custom_command(OUTPUT ${arg_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DSTAGE=${stage}
            -DARCHIVE=${arg_ARCHIVE} -DFORMAT=${arg_FORMAT}
            -DMTIME=${PLOVEN_DATE}
            -P ${PROJECT_SOURCE_DIR}/package/pack.cmake
    DEPENDS ${sources} ${manifest} ${PROJECT_SOURCE_DIR}/package/pack.cmake
            ${arg_DEPENDS}
    WORKING_DIRECTORY ${stage}
    COMMENT "Packing ${arg_ARCHIVE}"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS ${arg_ARCHIVE})
endfunction()
