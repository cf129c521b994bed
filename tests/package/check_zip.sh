#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The MATLAB toolbox zip as a user gets it: unzipped into FOLDER, its files
# are exactly those of the table, and every .mexw64 in it has the export and
# import tables of a MATLAB module (tests/wine/check_module_tables.sh).
#   check_zip.sh ZIP TABLE FOLDER OBJDUMP LIBMX_DEF LIBMEX_DEF
set -euo pipefail
zip=$1 table=$2 folder=$3 objdump=$4 mx_def=$5 mex_def=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected_files.sh"

rm -rf "$folder"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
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
