#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of
# each fuzz target seeded from the recorded captures.
set -euo pipefail
cd "$(dirname "$0")"
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

bash setup.sh

passed=0
# Runs one CTest suite and adds its count to the closing line.
run_ctest() {
  local log
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local total
  total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  rm -f "$log"
  [ "$status" -eq 0 ] || exit "$status"
  passed=$((passed + ${total:-0}))
}

echo "== tests (Release)"
run_ctest --test-dir build --output-on-failure -j2

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_SANITIZE=ON -DTALVIK_GUI=OFF -DTALVIK_BENCH=OFF
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest --test-dir build-asan --output-on-failure -j2

echo "== fuzzing (${FUZZ_SECONDS} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_FUZZ=ON -DTALVIK_GUI=OFF -DTALVIK_BENCH=OFF
cmake --build build-fuzz
bash fuzz/run.sh build-fuzz "$FUZZ_SECONDS"

echo "tests: $passed passed, 0 failed"
