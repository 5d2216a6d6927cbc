#!/usr/bin/env bash
# Live-capture throughput of the monitoring engine on loopback, beside tcpdump
# capturing the same bursts. For each rate, bench_sender sends a bounded burst
# of 100-octet BACnet/IP frames to 127.0.0.1 while bench_engine_run drains
# every 500 ms with every filter and every message on (Debuglog.txt written),
# and tcpdump writes the same traffic to its own file.
#
#   bash bench/engine_throughput.sh [BUILD_DIR] [FRAMES]   (defaults: build, 1000000)
#   RATES="50000 100000 200000 0"  (0 = as fast as the sender can go)
#   ENGINE_ARGS="--debug-log 0"    (extra options for bench_engine_run)
#
# Needs root (or the capture capabilities) for live capture on lo.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
FRAMES=${2:-1000000}
RATES=${RATES:-"50000 100000 200000 0"}
SOURCE=${SOURCE:-127.0.0.77}
PORT=${PORT:-47808}
SENDER="$BUILD/bench/bench_sender"
ENGINE="$BUILD/bench/bench_engine_run"
source bench/common.sh
need_executables "$SENDER" "$ENGINE"
need_command tcpdump
make_work_folder talvik-engine-bench

printf "%-9s %9s %9s | %9s %8s %8s %9s %7s | %9s %8s\n" \
  rate sent "send/s" "talvik" "kept%" drops "tick ms" "RSS MiB" tcpdump drops
for rate in $RATES; do
  rm -f "$WORK"/*
  # tcpdump with its defaults (2 MiB buffer), on the same traffic.
  tcpdump -i lo -n -w "$WORK/tcpdump.pcap" "udp port $PORT and src host $SOURCE" 2> "$WORK/tcpdump.txt" &
  TCPDUMP_PID=$!
  (cd "$WORK" && exec "$ENGINE" --device lo --output "$WORK/talvik.pcap" --source "$SOURCE" --port "$PORT" \
     --ready-file "$WORK/ready" --stop-file "$WORK/stop" --max-seconds 300 ${ENGINE_ARGS:-} > "$WORK/engine.txt" 2>&1) &
  RUN_PID=$!
  for _ in $(seq 100); do [ -e "$WORK/ready" ] && grep -q listening "$WORK/tcpdump.txt" && break; sleep 0.1; done
  [ -e "$WORK/ready" ] || { echo "engine did not start:" >&2; cat "$WORK/engine.txt" >&2; exit 1; }

  "$SENDER" --count "$FRAMES" --rate "$rate" --source "$SOURCE" --port "$PORT" --max-seconds 120 > "$WORK/sender.txt"
  sleep 1
  touch "$WORK/stop"
  wait "$RUN_PID" || { echo "engine failed:" >&2; cat "$WORK/engine.txt" >&2; exit 1; }
  RUN_PID=""
  kill -INT "$TCPDUMP_PID"; wait "$TCPDUMP_PID" || true
  TCPDUMP_PID=""

  sent=$(field sent "$WORK/sender.txt")
  send_rate=$(field rate "$WORK/sender.txt")
  saved=$(field saved "$WORK/engine.txt")
  drops=$(field kernel_drops "$WORK/engine.txt")
  tick=$(field longest_tick_ms "$WORK/engine.txt")
  rss=$(field peak_rss_kib "$WORK/engine.txt")
  td_captured=$(sed -n 's/^\([0-9]*\) packets captured.*/\1/p' "$WORK/tcpdump.txt")
  td_dropped=$(sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$WORK/tcpdump.txt")
  label=$rate; [ "$rate" = 0 ] && label=max
  printf "%-9s %9s %9s | %9s %7.2f%% %8s %9s %7.1f | %9s %8s\n" \
    "$label" "$sent" "$send_rate" "$saved" "$(awk "BEGIN{print 100*$saved/$sent}")" "$drops" "$tick" \
    "$(awk "BEGIN{print $rss/1024}")" "$td_captured" "$td_dropped"
  grep -o 'rss_first_tick_kib=[0-9]* rss_highest_kib=[0-9]*\|cpu_user_s=[0-9.]* cpu_sys_s=[0-9.]*' "$WORK/engine.txt" \
    | tr '\n' ' ' | sed 's/^/          talvik: /'; echo
done
