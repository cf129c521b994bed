#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: installs what is missing (as root), builds the Octave modules
# and runs plovenfit on the bundled examples, printing the breaks with their
# intervals, the criterion and segment tables, and writing a PNG plot.
#
# PLOVEN_BUILD_DIR (default build/release) is the CMake build folder;
# PLOVEN_DEMO_PNG (default <build folder>/plovenfit_demo.png) the plot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PLOVEN_BUILD_DIR:-build/release}
case $build in /*) ;; *) build=$root/$build ;; esac
png=${PLOVEN_DEMO_PNG:-$build/plovenfit_demo.png}
case $png in /*) ;; *) png=$root/$png ;; esac
case $png in *\'*) echo "the plot's path must not contain a quote: $png" >&2; exit 2 ;; esac

tools/deps.sh
echo "building the Octave modules in $build ..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ploven_octave plovenfit_core_octave -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p "$(dirname "$png")"

# No display is needed: the demo plots through gnuplot into the file.
env -u DISPLAY octave-cli --norc --no-history --quiet \
  --path "$root/matlab/examples" --path "$build/matlab" \
  --eval "plovenfit_demo('$png');" </dev/null
