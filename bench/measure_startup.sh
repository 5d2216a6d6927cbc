#!/usr/bin/env bash
# How long the window takes to open and list the adapters, and how much
# memory it holds then. A measurement, not a test:
#   bash bench/measure_startup.sh [build-dir] [runs]
# Runs ./talvik under its own Xvfb (or on $DISPLAY when MEASURE_ON_DISPLAY=1)
# in a fresh folder each time; "ready" is the moment the adapter discovery
# has written its last debug-log line.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
program="$build/talvik"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 2; }

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ "${MEASURE_ON_DISPLAY:-0}" != 1 ]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
fi

ready_ms=()
for run in $(seq "$runs"); do
  dir=$(mktemp -d)
  (cd "$dir" && exec "$program" >/dev/null 2>&1) &
  pid=$!
  start=$(date +%s%N)
  until grep -q "pcap_lib_version" "$dir/Debuglog.txt" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "talvik ended early" >&2; exit 1; }
    sleep 0.005
    if (( ($(date +%s%N) - start) / 1000000 > 10000 )); then echo "not ready after 10 s" >&2; kill "$pid"; exit 1; fi
  done
  now=$(date +%s%N)
  ms=$(( (now - start) / 1000000 ))
  ready_ms+=("$ms")
  sleep 0.5
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  echo "run $run: ready after ${ms} ms, RSS ${rss} kB (peak ${hwm} kB)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
done
sorted=$(printf '%s\n' "${ready_ms[@]}" | sort -n)
echo "median ready time: $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p") ms over $runs runs"
