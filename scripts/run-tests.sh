#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and
# runs every test; builds the Debian package and checks it; runs each fuzz
# target briefly; runs the threaded read's tests under the thread
# sanitizer; then runs the whole suite again under the address and
# undefined-behaviour sanitizers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

# The viewer's project table read through the accessibility bus, as a screen
# reader reads it, against the report tool's figures for the same home.
BRELWICK_A11Y_PRESET=ci bash scripts/a11y-check.sh

# The Debian package: release build, file list, lintian, and the programs
# run from the unpacked package (its own build in build/package).
if [ "${BRELWICK_SKIP_PACKAGE:-0}" != "1" ]; then bash scripts/check-package.sh; fi

# Each fuzz target for a short while (its own clang build in build/fuzz).
if [ "${BRELWICK_SKIP_FUZZ:-0}" != "1" ]; then bash scripts/run-fuzz.sh 30; fi

# The logs read on several threads, under the thread sanitizer.
if [ "${BRELWICK_SKIP_TSAN:-0}" != "1" ]; then
  cmake --preset dev-tsan
  cmake --build --preset dev-tsan -j "$jobs"
  ctest --preset dev-tsan -j "$jobs"
fi

if [ "${BRELWICK_SKIP_ASAN:-0}" != "1" ]; then
  cmake --preset dev-asan
  cmake --build --preset dev-asan -j "$jobs"
  ctest --preset dev-asan -j "$jobs"
fi
