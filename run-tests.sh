#!/usr/bin/env bash
# Sets up, builds and runs every test: the Release build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of
# each fuzz target seeded from the recorded captures.
set -euo pipefail
cd "$(dirname "$0")"
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

bash setup.sh

echo "== tests (Release)"
ctest --test-dir build --output-on-failure -j2

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_SANITIZE=ON -DTALVIK_GUI=OFF -DTALVIK_BENCH=OFF
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2

echo "== fuzzing (${FUZZ_SECONDS} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_FUZZ=ON -DTALVIK_GUI=OFF -DTALVIK_BENCH=OFF
cmake --build build-fuzz
bash fuzz/run.sh build-fuzz "$FUZZ_SECONDS"
