# SPDX-License-Identifier: BSD-3-Clause
# expected_files TABLE KIND: the files of toolbox_files.txt for one package
# (octave or matlab), sorted.
expected_files() {
    awk -v kind="$2" '$1 == kind {print $2}' "$1" | LC_ALL=C sort
}

# same_files EXPECTED ACTUAL WHAT: compares two sorted lists and names every
# file that is missing or should not be there.
same_files() {
    if [ "$1" = "$2" ]; then
        echo "$3: the $(wc -l <<<"$1") files of the table, no other"
        return 0
    fi
    echo "FAIL: $3 differs from the table (< only in the table, > only in the package):"
    diff <(echo "$1") <(echo "$2") | grep '^[<>]' | sed 's/^/    /'
    return 1
}
