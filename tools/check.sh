#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and runs every test: the release build (core tests, Octave module and
# its tests), the same core tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in an unoptimised build, the core's libFuzzer
# target (clang) for PLOVEN_FUZZ_SECONDS (default 60) from its seed corpus,
# and the Windows module, cross-built and exercised under Wine.
# PLOVEN_JOBS sets the build parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
# PLOVEN_JOBS caps the parallel jobs on a shared machine.
jobs=${PLOVEN_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPLOVEN_SANITIZE=ON \
  -DPLOVEN_OCTAVE=OFF -DPLOVEN_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure

cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPLOVEN_FUZZ=ON \
  -DPLOVEN_FUZZ_SECONDS="${PLOVEN_FUZZ_SECONDS:-60}"
cmake --build build/fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure

if [ -f gateway/win64/toolchain-mingw64.cmake ]; then
  cmake -S . -B build/win64 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=gateway/win64/toolchain-mingw64.cmake
  cmake --build build/win64 -j "$jobs"
  ctest --test-dir build/win64 --output-on-failure
fi
echo "all tests passed"
