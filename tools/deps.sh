#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Needs root for that; without root it only reports.
# libclang-rt-14-dev holds libFuzzer and the sanitizer runtimes of clang;
# llvm-14 the coverage tools of tools/fuzz_coverage.sh (llvm-profdata, llvm-cov);
# python3 drives the interrupt test on a pseudo-terminal; unzip opens the
# MATLAB zip in its test; octave-parallel's parcellfun runs the example of
# a panel fitted in chunks on local workers.
set -euo pipefail
packages=(
  cmake g++ make libgtest-dev libbenchmark-dev
  octave liboctave-dev octave-parallel
  gnuplot-nox fonts-freefont-otf ghostscript
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  clang libclang-rt-14-dev llvm-14
  python3
  unzip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
