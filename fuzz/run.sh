#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, each seeded
# from fuzz/seeds/<target>/ and, when the target has a seed maker, from the
# recorded captures. Fails when a target finds a crash.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "$here/seeds/$name" ] && cp "$here/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  # A target may write its own seeds (e.g. frames of the recorded captures).
  TALVIK_FUZZ_WRITE_SEEDS="$corpus" "$target" -runs=0 "$corpus" >/dev/null 2>&1 || true
  echo "fuzz: $name for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
  log="$work/$name.log"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" \
       "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name FAILED"
    exit 1
  fi
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo "?")
  echo "fuzz: $name ran clean, $runs executions"
done
