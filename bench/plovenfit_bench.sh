#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Octave modules and runs plovenfit_bench (bench/plovenfit_bench.m):
# plovenfit end to end by stage, and, where it is installed, against the
# established dynamic-programming method (r-cran-strucchange; optional).
#   bench/plovenfit_bench.sh [BUILD_DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target ploven_octave plovenfit_core_octave -j 4 >/dev/null
env -u DISPLAY octave-cli --norc --no-history --quiet \
  --path "$(pwd)/bench" --path "$(pwd)/$build/matlab" \
  --eval "plovenfit_bench();" </dev/null
