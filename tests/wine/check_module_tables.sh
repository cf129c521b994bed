#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The PE tables of a MEX module, read with objdump -p: a PE32+ DLL whose
# only export is mexFunction and whose imports come from the libmx.def and
# libmex.def lists only, besides functions of Windows' own KERNEL32.dll and
# msvcrt.dll.
#   check_module_tables.sh OBJDUMP MODULE LIBMX_DEF LIBMEX_DEF
set -euo pipefail
objdump=$1 module=$2 mx_def=$3 mex_def=$4

tables=$("$objdump" -p "$module")
fail=0
bad() { echo "FAIL: $*"; fail=1; }

grep -q 'file format pei-x86-64' <<<"$tables" || bad "not a PE image for x86-64"
grep -Eq '^Magic[[:space:]]+020b' <<<"$tables" || bad "optional header magic is not 020b (PE32+)"
grep -Eq '^[[:space:]]+DLL$' <<<"$tables" || bad "the DLL characteristic is not set"

# Rows of the name pointer table: "[   0] mexFunction".
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next}
               t && /^[[:space:]]*\[ *[0-9]+\]/ {print $NF; next}
               t && NF == 0 {t=0}' <<<"$tables")
echo "exports: ${exports//$'\n'/ }"
[ "$exports" = mexFunction ] || bad "exports are not exactly mexFunction"

# "DLL Name: X" opens each import block; its rows are "vma hint name".
imports=$(awk '/^[[:space:]]*DLL Name:/ {dll=$3; next}
               dll && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ {print dll, $3; next}
               NF == 0 {dll=""}' <<<"$tables")
dlls=$(cut -d' ' -f1 <<<"$imports" | sort -u)
echo "imported DLLs: ${dlls//$'\n'/ }"

def_names() { awk 'f && NF && $1 !~ /^;/ {print $1} /^EXPORTS/ {f=1}' "$1" | sort; }
check_host_dll() {
    local dll=$1 def=$2 got
    got=$(awk -v d="$dll" '$1 == d {print $2}' <<<"$imports" | sort)
    # The lists serve every module; each imports what it calls of them.
    local extra
    extra=$(comm -13 <(def_names "$def") <(echo "$got") | sed '/^$/d')
    if [ -n "$extra" ]; then
        bad "imports from $dll that $(basename "$def") does not list:"
        sed 's/^/    /' <<<"$extra"
    fi
    echo "from $dll: $(tr '\n' ' ' <<<"$got")"
}
check_host_dll libmx.dll "$mx_def"
check_host_dll libmex.dll "$mex_def"

while read -r dll; do
    case "${dll,,}" in
        libmx.dll | libmex.dll | kernel32.dll | msvcrt.dll) ;;
        *) bad "imports from $dll, which neither MATLAB nor Windows itself provides" ;;
    esac
done <<<"$dlls"
for dll in KERNEL32.dll msvcrt.dll; do
    echo "from $dll: $(awk -v d="$dll" '$1 == d {print $2}' <<<"$imports" | tr '\n' ' ')"
done

[ "$fail" -eq 0 ] && echo "module tables as required"
exit "$fail"
