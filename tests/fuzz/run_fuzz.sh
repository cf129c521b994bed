#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the core's fuzz target for SECONDS from the seed corpus SEEDS (read
# only: new inputs go to WORK/corpus, a finding to WORK/findings/). Exits
# non-zero on a finding. Copy a finding into SEEDS once its fault is mended,
# so that every later run tries it first.
#   run_fuzz.sh FUZZER SEEDS WORK SECONDS [keep-going]
# keep-going: a hunt rather than a test. The run goes on past each finding
# (libFuzzer's fork mode, PLOVEN_JOBS workers, default 4) and leaves every
# finding's input in WORK/findings; it still exits non-zero if there is one.
# With PLOVEN_FUZZ_IGNORE (see core_fuzz.cpp) it looks past known faults.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4 mode=${5:-}
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
# A test run mutates from a fixed seed (PLOVEN_FUZZ_SEED, default 1), so that
# it can be repeated in the same checkout; a hunt varies it.
extra=(-seed="${PLOVEN_FUZZ_SEED:-1}")
if [ "$mode" = keep-going ]; then
  extra=(-fork="${PLOVEN_JOBS:-4}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
elif [ -n "$mode" ]; then
  echo "run_fuzz.sh: unknown mode '$mode' (keep-going or nothing)" >&2
  exit 2
fi
# -close_fd_mask=2: the fatal reports of the core go nowhere; libFuzzer keeps
# its own copy of standard error for its statistics and any finding.
# -timeout: a loop that neither ends nor asks the stop query is a finding.
# Two minutes, not seconds: on degenerate data (regressors spanning 1e-7 to
# 1e7 in a column) a fit can spend its whole budget of Newton steps, and a
# 50-step path of such fits takes over ten seconds under the sanitizers;
# that is slow, and bounded, not a hang.
rc=0
"$fuzzer" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 \
  -max_len=2048 -close_fd_mask=2 -print_final_stats=1 "${extra[@]}" \
  -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" </dev/null || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  echo "FAIL: the fuzzer found a fault (exit $rc); inputs in $work/findings:"
  ls -l "$work/findings"
  exit 1
fi
echo "fuzzing for $seconds s found nothing ($(ls "$work/corpus" | wc -l) inputs in the working corpus)"
