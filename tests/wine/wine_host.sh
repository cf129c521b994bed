#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the stand-in host under Wine, in a Wine prefix of the tests' own.
#   wine_host.sh setup STATE          make the prefix (path kept in STATE)
#   wine_host.sh cleanup STATE        stop its wineserver, delete it
#   wine_host.sh golden STATE HOST MODULE FIXTURE_DIR
#       every fixture's B from the module, compared byte for byte
#   wine_host.sh errors STATE HOST MODULE FIXTURE
#       input and fatal errors through mexErrMsgIdAndTxt, then a valid call
#   wine_host.sh load STATE HOST FOLDER
#       every .mexw64 under FOLDER loads, its imports resolved by the
#       stand-in DLLs beside HOST, and exports mexFunction
#   wine_host.sh interrupt STATE HOST MODULE FIXTURE
#       with the host's interrupt query: interrupted fits, then [B, info]
#   wine_host.sh outputs STATE HOST MODULE FIXTURE
#       each array allocation of [B, info] failing in turn, then [B, info]
#   wine_host.sh run STATE NAME HOST ARGS...
#       HOST ARGS..., which checks its own results; NAME names its log
set -euo pipefail
cmd=$1 state=$2
shift 2

find_wine_tool() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
        # Debian keeps wine64 and wineserver off PATH without the wine package.
        if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return; fi
    done
    echo "none of $* found (Debian package wine64)" >&2
    return 1
}
wine=$(find_wine_tool wine64 wine)
wineserver=$(find_wine_tool wineserver64 wineserver)

# No display, no debug channels, and no offer to install Mono or Gecko when
# the prefix is made: nothing here needs them.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

use_prefix() {
    [ -f "$state/prefix" ] || { echo "no Wine prefix: run setup first" >&2; exit 1; }
    WINEPREFIX=$(cat "$state/prefix")
    export WINEPREFIX
}

drop_prefix() {
    [ -f "$state/prefix" ] || return 0
    WINEPREFIX=$(cat "$state/prefix")
    export WINEPREFIX
    [ -d "$WINEPREFIX" ] && "$wineserver" -k >/dev/null 2>&1 || true
    # Only ever a folder that setup made: the state file is not trusted to
    # name anything else.
    local root
    root=$(dirname "$WINEPREFIX")
    case $(basename "$root") in
        ploven-wine.*) rm -rf "$root" ;;
        *) echo "not removing $root: not a prefix folder of these tests" >&2 ;;
    esac
    rm -f "$state/prefix"
}

# The first Wine program of a prefix builds it (registry, system folder);
# a failure shows here with Wine's own messages rather than as a test miss.
setup() {
    drop_prefix
    mkdir -p "$state"
    local root
    root=$(mktemp -d "${TMPDIR:-/tmp}/ploven-wine.XXXXXX")
    echo "$root/prefix" >"$state/prefix"
    export WINEPREFIX=$root/prefix
    if ! "$wine" wineboot.exe --init </dev/null >"$state/wineboot.log" 2>&1; then
        cat "$state/wineboot.log"
        echo "wineboot failed" >&2
        exit 1
    fi
    "$wineserver" -w
    [ -f "$WINEPREFIX/system.reg" ] || { cat "$state/wineboot.log"; echo "prefix not made" >&2; exit 1; }
    echo "Wine prefix $WINEPREFIX ready"
}

# Runs HOST under Wine, its standard output to the terminal and its standard
# error kept in $state/$1.stderr.
run_host() {
    local log=$state/$1.stderr
    shift
    local rc=0
    "$wine" "$@" </dev/null 2>"$log" || rc=$?
    "$wineserver" -w
    if [ -s "$log" ]; then
        echo "--- standard error of the host"
        cat "$log"
        echo "---"
    fi
    return "$rc"
}

# Compares the module's B with the expected B that ends the fixture; its
# size comes from M and N in the fixture's header, not from the output.
same_bytes() {
    local fixture=$1 out=$2 size first
    [ -f "$out" ] || { echo "no output written"; return 1; }
    read -r M N < <(od -An -t f8 -N 16 "$fixture")
    size=$((${M%.*} * ${N%.*} * 8))
    if [ "$(stat -c %s "$out")" -ne "$size" ]; then
        echo "output has $(stat -c %s "$out") bytes, B of ${M%.*} x ${N%.*} has $size"
        return 1
    fi
    if first=$(tail -c "$size" "$fixture" | cmp - "$out" 2>&1); then
        return 0
    fi
    echo "$first"
    local byte
    byte=$(grep -Eo 'byte [0-9]+' <<<"$first" | grep -Eo '[0-9]+' || true)
    if [ -n "$byte" ]; then
        local element=$(((byte - 1) / 8))
        local off=$(($(stat -c %s "$fixture") - size + element * 8))
        echo "first differing element of B (column-major index $element):"
        echo "  expected $(od -An -t f8 -j "$off" -N 8 "$fixture")  $(od -An -t x8 -j "$off" -N 8 "$fixture")"
        echo "  got      $(od -An -t f8 -j $((element * 8)) -N 8 "$out")  $(od -An -t x8 -j $((element * 8)) -N 8 "$out")"
    fi
    return 1
}

golden() {
    local host=$1 module=$2 dir=$3 fixtures out f fail=0
    shopt -s nullglob
    fixtures=("$dir"/*.bin)
    [ ${#fixtures[@]} -gt 0 ] || { echo "no fixtures in $dir" >&2; exit 1; }
    out=$state/golden
    rm -rf "$out"
    mkdir -p "$out"
    # A failed call shows in the host's own lines; the others are still
    # compared.
    run_host golden "$host" "$module" run "$out" "${fixtures[@]}" || fail=1
    for f in "${fixtures[@]}"; do
        local name
        name=$(basename "$f" .bin)
        if same_bytes "$f" "$out/$name.B"; then
            echo "$name: B identical to the last bit ($(($(stat -c %s "$out/$name.B") / 8)) values)"
        else
            echo "$name: B DIFFERS"
            fail=1
        fi
    done
    return "$fail"
}

errors() {
    local host=$1 module=$2 fixture=$3 out=$state/after_errors.B
    rm -f "$out"
    run_host errors "$host" "$module" errors "$fixture" "$out"
    # The solver's own report comes before the error is raised.
    grep -q 'gaussj: Singular Matrix' "$state/errors.stderr" ||
        { echo "no fatal report on standard error" >&2; return 1; }
    same_bytes "$fixture" "$out" ||
        { echo "the valid call after the errors gave a different B" >&2; return 1; }
    echo "valid call after the errors: B identical to the last bit"
}

load_all() {
    local host=$1 folder=$2 modules module fail=0
    mapfile -t modules < <(find "$folder" -name '*.mexw64' | LC_ALL=C sort)
    [ ${#modules[@]} -gt 0 ] || { echo "no .mexw64 under $folder" >&2; return 1; }
    for module in "${modules[@]}"; do
        run_host load "$host" "$module" load || { echo "$module: NOT LOADED"; fail=1; }
    done
    return "$fail"
}

# Runs the host in MODE (interrupts or failed allocations, WHAT in the
# messages), then checks that [B, info] afterwards gave the fixture's B.
after_errors() {
    local mode=$1 what=$2 host=$3 module=$4 fixture=$5
    local out=$state/after_$mode.B
    rm -f "$out"
    run_host "$mode" "$host" "$module" "$mode" "$fixture" "$out"
    same_bytes "$fixture" "$out" ||
        { echo "[B, info] after the $what gave a different B" >&2; return 1; }
    echo "[B, info] after the $what: B identical to the last bit"
}

# plovenpath.mexw64: its host checks the fits itself.
path_fits() {
    local host=$1 module=$2
    run_host path "$host" "$module"
}

case $cmd in
    setup) setup ;;
    cleanup) drop_prefix ;;
    golden) use_prefix; golden "$@" ;;
    errors) use_prefix; errors "$@" ;;
    load) use_prefix; load_all "$@" ;;
    interrupt) use_prefix; after_errors interrupt interrupts "$@" ;;
    outputs) use_prefix; after_errors outputs "failed allocations" "$@" ;;
    path) use_prefix; path_fits "$@" ;;
    run) use_prefix; run_host "$@" ;;
    *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
