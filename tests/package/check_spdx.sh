#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every source file of the checkout names its licence in one SPDX line, where
# each kind of file keeps it:
#   C++ (.cpp, .h)             line 1, "// ..."
#   shell, CMake, Makefile     line 1, "# ...", or line 2 after a shebang
#   .def                       line 1, "; ..."
#   .m (and .m.in)             after the leading help comment block and a
#                              blank line, so that help still begins with
#                              the H1 line and stops before the licence
#   check_spdx.sh SOURCE_DIR
set -euo pipefail
cd "$1"
id='SPDX-License-Identifier: BSD-3-Clause'

# The tracked files; in a copy without git history, every file outside the
# build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files)
else
    mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o \
                              -type f -print | sed 's|^\./||')
fi

# Prints the line that must hold the identifier, or nothing for a file that
# is not source.
expected_line() {
    case $1 in
        *.cpp | *.h) echo "// $id" ;;
        *.def) echo "; $id" ;;
        *.m | *.m.in) echo "% $id" ;;
        *.sh | *.cmake | */CMakeLists.txt | CMakeLists.txt | Makefile.in | */Makefile.in | .ci/run)
            echo "# $id" ;;
    esac
}

# The line number where the identifier belongs in file $1.
where() {
    case $1 in
        *.m | *.m.in)
            # Skip a function line, then the comment block; a blank line and
            # the identifier follow it.
            awk 'NR == 1 && /^function/ {next}
                 !started && /^[ \t]*%/ {started = 1}
                 started && !/^[ \t]*%/ {print NR + 1; exit}
                 !started {print 0; exit}
                 END {if (started) print NR + 2}' "$1" | head -1 ;;
        *)
            if head -1 "$1" | grep -q '^#!'; then echo 2; else echo 1; fi ;;
    esac
}

fail=0 checked=0
for f in "${files[@]}"; do
    want=$(expected_line "$f")
    [ -n "$want" ] || continue
    [ -f "$f" ] || continue
    checked=$((checked + 1))
    n=$(where "$f")
    if [ "$n" -eq 0 ]; then
        echo "FAIL: $f: no leading help comment block"
        fail=1
        continue
    fi
    got=$(sed -n "${n}p" "$f")
    blank_ok=1
    case $f in
        *.m | *.m.in) [ -z "$(sed -n "$((n - 1))p" "$f" | tr -d ' \t')" ] || blank_ok=0 ;;
    esac
    if [ "$got" != "$want" ] || [ "$blank_ok" -eq 0 ]; then
        echo "FAIL: $f: line $n should be \"$want\""
        [ "$blank_ok" -eq 1 ] || echo "      after a blank line that ends the help text"
        fail=1
    fi
done
[ "$fail" -eq 0 ] && echo "$checked source files carry the licence line in its place"
exit "$fail"
