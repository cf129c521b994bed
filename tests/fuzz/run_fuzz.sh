#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the core's fuzz target for SECONDS from the seed corpus SEEDS (read
# only: new inputs go to WORK/corpus, a finding to WORK/findings/). Exits
# non-zero on a finding. Copy a finding into SEEDS once its fault is mended,
# so that every later run tries it first.
#   run_fuzz.sh FUZZER SEEDS WORK SECONDS
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
# -close_fd_mask=2: the fatal reports of the core go nowhere; libFuzzer keeps
# its own copy of standard error for its statistics and any finding.
rc=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=2048 -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" </dev/null || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  echo "FAIL: the fuzzer found a fault (exit $rc); inputs in $work/findings:"
  ls -l "$work/findings"
  exit 1
fi
echo "fuzzing for $seconds s found nothing ($(ls "$work/corpus" | wc -l) inputs in the working corpus)"
