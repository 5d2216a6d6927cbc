#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build, each seeded from fuzz/seeds/<target>/
# and, when the target has a seed maker, from the recorded captures; of the
# seeds only those that add coverage are kept. Each run reports its
# executions, covered edges (cov:) and corpus size. Most run
# for a bounded time; a target listed in min_runs runs until it has executed
# that many inputs, on two workers (capped at max_seconds). Fails when a
# target finds a crash.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A min_runs=([fuzz_ini_load]=10000000)
max_seconds=900

executions() { grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$1" | grep -Eo '[0-9]+$' || echo 0; }
# The last figure libFuzzer gave for a field of its status lines ("cov: 812",
# "corp: 95/12Kb", "exec/s: 1450").
last() { grep -Eo "$2: *[0-9]+" "$1" | tail -n 1 | grep -Eo '[0-9]+$' || echo 0; }
# What a run saw, for the test output: executions, covered edges, corpus.
figures() {
  local runs=0 cov=0 corp=0 log
  for log in "$@"; do
    runs=$((runs + $(executions "$log")))
    [ "$(last "$log" cov)" -gt "$cov" ] && cov=$(last "$log" cov)
    [ "$(last "$log" corp)" -gt "$corp" ] && corp=$(last "$log" corp)
  done
  echo "$runs executions, cov: $cov edges, corpus $corp inputs"
}

# Keeps of the seeds only those that add coverage (libFuzzer's merge), and
# says how many that is.
keep_covering_seeds() {
  local target=$1 corpus=$2 name=$3
  local seeds kept
  seeds=$(ls "$corpus" | wc -l)
  mkdir -p "$corpus.kept"
  "$target" -merge=1 "$corpus.kept" "$corpus" >"$work/$name.merge.log" 2>&1 || failed "$work/$name.merge.log" "$name"
  rm -rf "$corpus"
  mv "$corpus.kept" "$corpus"
  kept=$(ls "$corpus" | wc -l)
  echo "fuzz: $name keeps $kept of $seeds seeds, those that add coverage (cov: $(last "$work/$name.merge.log" cov))"
}

failed() {
  tail -n 60 "$1"
  echo "fuzz: $2 FAILED"
  exit 1
}

for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "$here/seeds/$name" ] && cp "$here/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  # A target may write its own seeds (e.g. frames of the recorded captures).
  TALVIK_FUZZ_WRITE_SEEDS="$corpus" "$target" -runs=0 "$corpus" >/dev/null 2>&1 || true
  keep_covering_seeds "$target" "$corpus" "$name"
  if [ -n "${min_runs[$name]:-}" ]; then
    runs=${min_runs[$name]}
    echo "fuzz: $name for $runs executions on two workers from $(ls "$corpus" | wc -l) seeds"
    pids=()
    for worker in 1 2; do
      "$target" -runs=$((runs / 2)) -max_total_time="$max_seconds" -print_final_stats=1 \
        -artifact_prefix="$work/" "$corpus" >"$work/$name.$worker.log" 2>&1 &
      pids+=($!)
    done
    for worker in 1 2; do
      wait "${pids[$((worker - 1))]}" || failed "$work/$name.$worker.log" "$name"
    done
    total=$(($(executions "$work/$name.1.log") + $(executions "$work/$name.2.log")))
    echo "fuzz: $name ran clean, $(figures "$work/$name.1.log" "$work/$name.2.log")"
    [ "$total" -ge "$runs" ] || echo "fuzz: note: $name stopped at the ${max_seconds}s cap before $runs executions"
  else
    echo "fuzz: $name for ${seconds}s from $(ls "$corpus" | wc -l) seeds"
    log="$work/$name.log"
    "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$corpus" >"$log" 2>&1 ||
      failed "$log" "$name"
    echo "fuzz: $name ran clean, $(figures "$log"), $(last "$log" exec/s) inputs a second"
  fi
done
