#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The MATLAB toolbox zip as a user gets it.
#   check_zip.sh unzip ZIP FOLDER
#       unzips it into FOLDER, made anew
#   check_zip.sh check ZIP TABLE FOLDER OBJDUMP LIBMX_DEF LIBMEX_DEF
#       its files are exactly those of the table, and every .mexw64 unzipped
#       in FOLDER has the export and import tables of a MATLAB module
#       (tests/wine/check_module_tables.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected_files.sh"

if [ "$1" = unzip ]; then
    rm -rf "$3"
    mkdir -p "$3"
    unzip -q "$2" -d "$3"
    echo "unzipped into $3"
    exit 0
fi
zip=$2 table=$3 folder=$4 objdump=$5 mx_def=$6 mex_def=$7
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
fail=0
same_files "$(expected_files "$table" matlab)" "$listed" "$(basename "$zip")" || fail=1

mapfile -t modules < <(find "$folder" -name '*.mexw64' | LC_ALL=C sort)
[ ${#modules[@]} -gt 0 ] || { echo "FAIL: no .mexw64 in $(basename "$zip")"; exit 1; }
for module in "${modules[@]}"; do
    echo "--- ${module#"$folder"/}"
    bash "$here/../wine/check_module_tables.sh" "$objdump" "$module" "$mx_def" "$mex_def" || fail=1
done
exit "$fail"
