# SPDX-License-Identifier: BSD-3-Clause
# In STAGE, lays out ploven/ from MANIFEST (lines "source|path in the folder")
# and packs it into ARCHIVE (FORMAT gnutar: .tar.gz; zip), every entry with
# the time MTIME.
#   cmake -DMANIFEST=... -DSTAGE=... -DARCHIVE=... -DFORMAT=... -DMTIME=...
#         -P pack.cmake
foreach(var IN ITEMS MANIFEST STAGE ARCHIVE FORMAT MTIME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack.cmake needs -D${var}=...")
  endif()
endforeach()

# Run in STAGE: paths in the archive are taken as given, relative to it.
file(REMOVE_RECURSE ${STAGE}/ploven)
file(STRINGS ${MANIFEST} entries)
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(GET parts 1 path)
  set(target ${STAGE}/ploven/${path})
  get_filename_component(folder ${target} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  configure_file(${source} ${target} COPYONLY)
  # Users get ordinary files, whatever the build left on them.
  file(CHMOD ${target} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

file(REMOVE ${ARCHIVE})
if(FORMAT STREQUAL "zip")
  file(ARCHIVE_CREATE OUTPUT ${ARCHIVE} PATHS ploven FORMAT zip MTIME ${MTIME})
else()
  file(ARCHIVE_CREATE OUTPUT ${ARCHIVE} PATHS ploven FORMAT gnutar
       COMPRESSION GZip MTIME ${MTIME})
endif()
