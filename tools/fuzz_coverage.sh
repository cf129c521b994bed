#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Line and region coverage of each core folder by the fuzz target's inputs:
# builds the target with clang's source-based coverage (build/fuzz-coverage,
# no sanitizers), runs every input of the seed corpus tests/fuzz/corpus and
# of the directories given (default: the working corpus of the last fuzz
# run, build/fuzz/tests/fuzz/run/corpus, when there is one) once each, and
# prints a table from llvm-cov. Each input runs in a process of its own, so
# that an input which still finds a fault costs only its own coverage; those
# are counted.
#   tools/fuzz_coverage.sh [DIR...]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PLOVEN_JOBS:-$(nproc 2>/dev/null || echo 2)}
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

cmake -S . -B build/fuzz-coverage -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPLOVEN_FUZZ=ON -DPLOVEN_FUZZ_COVERAGE=ON >/dev/null
cmake --build build/fuzz-coverage -j "$jobs" --target core_fuzz >/dev/null
bin=$PWD/build/fuzz-coverage/tests/fuzz/core_fuzz

dirs=(tests/fuzz/corpus)
if [ $# -gt 0 ]; then
  dirs+=("$@")
elif [ -d build/fuzz/tests/fuzz/run/corpus ]; then
  dirs+=(build/fuzz/tests/fuzz/run/corpus)
fi
out=build/fuzz-coverage/profiles
rm -rf "$out"
mkdir -p "$out"
inputs=$(find "${dirs[@]}" -type f | wc -l)
# One process per input; %p keeps the processes' profiles apart.
failed=$(find "${dirs[@]}" -type f -print0 |
  LLVM_PROFILE_FILE="$out/%p.profraw" xargs -0 -P "$jobs" -n 1 sh -c \
    'timeout 20 "$0" -close_fd_mask=3 "$1" >/dev/null 2>&1 || echo x' "$bin" |
  wc -l)
"$profdata" merge -sparse "$out"/*.profraw -o "$out/merged.profdata"

echo "inputs: $inputs from ${dirs[*]} ($failed ended in a finding or a timeout, their coverage lost)"
printf '%-12s %8s %8s %10s %10s\n' folder lines cover regions cover
for folder in kernels solver certificate working_set segments inference partial_change tests_of_change breakfit; do
  "$cov" report "$bin" -instr-profile="$out/merged.profdata" "$PWD/$folder" |
    awk -v f="$folder" '$1 == "TOTAL" {
      # TOTAL regions missed cover functions missed executed lines missed cover ...
      printf "%-12s %8s %8s %10s %10s\n", f, $8, $10, $2, $4 }'
done
