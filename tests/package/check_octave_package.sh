#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Octave package as a user gets it: its files are those of the table;
# pkg install builds and installs it into a package prefix of its own; a
# fresh octave-cli, with no folder of the checkout on its path, loads it,
# reproduces a golden fixture bit for bit and runs the demo; pkg uninstall
# removes every installed file.
#   check_octave_package.sh OCTAVE_CLI TARBALL TABLE FIXTURE WORK
set -euo pipefail
octave_cli=$1 tarball=$2 table=$3 fixture=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected_files.sh"

# Folders end in "/"; the sources under src/ are checked by building them.
listed=$(tar -tzf "$tarball" |
         awk '!/\/$/ && (!/^ploven\/src\// || $0 == "ploven/src/Makefile")' |
         LC_ALL=C sort)
same_files "$(expected_files "$table" octave)" "$listed" "$(basename "$tarball")"

# Nothing of the user's or the machine's: a home, a package prefix and
# package lists of the test's own, so that root's global install is not
# touched either.
rm -rf "$work"
mkdir -p "$work/home"
cd "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export PLOVEN_PKG_PREFIX=$work/prefix PLOVEN_PKG_ARCHPREFIX=$work/archprefix
export PLOVEN_PKG_LIST=$work/octave_packages PLOVEN_FIXTURE=$fixture
# pkg install runs make with one job per processor unless told otherwise.
export OMP_NUM_THREADS=4
unset DISPLAY
session() {
    "$octave_cli" --norc --no-history --quiet \
        --eval "pkg('prefix', getenv('PLOVEN_PKG_PREFIX'), getenv('PLOVEN_PKG_ARCHPREFIX'));
                pkg('local_list', getenv('PLOVEN_PKG_LIST'));
                pkg('global_list', [getenv('PLOVEN_PKG_LIST') '.global']);
                $1" </dev/null
}

echo "--- pkg install"
session "pkg('install', '-local', '$tarball');"
[ -d "$PLOVEN_PKG_PREFIX" ] || { echo "FAIL: nothing installed in $PLOVEN_PKG_PREFIX"; exit 1; }

echo "--- pkg load, in a new session"
session "pkg load ploven; source('$here/installed_package.m');"

echo "--- pkg uninstall"
# -local as at the install: root's default is the global list.
session "pkg uninstall -local ploven; if ~isempty(pkg('list')), error('ploven still listed'); end"
left=$(find "$PLOVEN_PKG_PREFIX" "$PLOVEN_PKG_ARCHPREFIX" -type f 2>/dev/null || true)
if [ -n "$left" ]; then
    echo "FAIL: files left after pkg uninstall:"
    echo "$left"
    exit 1
fi
echo "uninstalled: no file left in the package prefix"
