#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Octave modules and runs plovenfit_panel_bench
# (bench/plovenfit_panel_bench.m): a loop of single plovenfit calls against
# one panel call on 1 thread and on every thread, side by side in one run.
#   bench/plovenfit_panel_bench.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target plovenfit_core_octave plovenfit_panel_core_octave -j 4 >/dev/null
env -u DISPLAY octave-cli --norc --no-history --quiet \
  --path "$(pwd)/bench" --path "$(pwd)/$build/matlab" \
  --eval "plovenfit_panel_bench();" </dev/null
