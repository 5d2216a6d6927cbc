#!/usr/bin/env bash
# Share of tcpdump's frames that talvik-capture keeps on a live run, by rate
# and by mode. In a network namespace of its own (so nothing else is on its
# loopback), bench_sender sends a numbered burst of 64-to-200-octet BACnet/IP
# frames while tcpdump (-B 131072, 128 MiB) and talvik-capture capture it at
# the same time; match_frames then reads both files back and counts the
# frames of tcpdump's file that talvik-capture's file holds, and checks that
# talvik-capture kept the sending order.
#
#   sudo bash bench/live_rate.sh [BUILD_DIR] [FRAMES]   (defaults: build, 1000000)
#   RATES="100000 300000 0"        (0 = as fast as the sender can go)
#   MODES="quiet messages"         (messages: standard output into a file,
#                                   Debuglog.txt written)
#   TALVIK_ARGS="--buffer 128"     (extra options for talvik-capture)
#   SCRAPE=1                       (talvik-capture serves --metrics and a scraper
#                                   reads /metrics every second during the run)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TALVIK_OWN_NETNS:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "live_rate.sh needs root (a network namespace and live capture)" >&2; exit 1; }
  TALVIK_OWN_NETNS=1 exec unshare -n bash "$0" "$@"
fi
ip link set lo up

BUILD=$(realpath "${1:-build}")
FRAMES=${2:-1000000}
RATES=${RATES:-"100000 300000 0"}
MODES=${MODES:-"quiet messages"}
SOURCE=127.0.0.77
PORT=47808
TOOL=${TOOL:-"$BUILD/talvik-capture"}  # TOOL=... compares another build
SENDER="$BUILD/bench/bench_sender"
METRICS_PORT=10478
SCRAPER_PID=""
MATCH="$BUILD/bench/match_frames"
source bench/common.sh
need_executables "$TOOL" "$SENDER" "$MATCH"
need_command tcpdump
[ -z "${SCRAPE:-}" ] || need_command curl
make_work_folder talvik-live-rate
trap '[ -n "$SCRAPER_PID" ] && kill "$SCRAPER_PID" 2>/dev/null; stop_and_clean_up' EXIT

echo "frames per run: $FRAMES (64 to 200 octets), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# cpu s: talvik-capture's processor time (user and system) for the run, so
# runs at different send rates still compare: frames per processor second
# is how fast it could go.
printf "%-6s %-9s %9s %9s | %9s %9s %9s %8s | %8s %9s %6s\n" \
  rate mode sent "send/s" tcpdump talvik common "kept%" "order" "VmHWM KiB" "cpu s"
for rate in $RATES; do
  for mode in $MODES; do
    rm -rf "${WORK:?}"/*
    mkdir -p "$WORK/run"
    quiet=""; [ "$mode" = quiet ] && quiet="--quiet"
    tcpdump -i lo -n -B 131072 -w "$WORK/tcpdump.pcap" "udp port $PORT and src host $SOURCE" \
      2> "$WORK/tcpdump.txt" &
    TCPDUMP_PID=$!
    # The working directory takes Debuglog.txt; without a settings.ini the
    # filters are the defaults, the port filter on.
    metrics=""; [ -n "${SCRAPE:-}" ] && metrics="--metrics 127.0.0.1:$METRICS_PORT"
    (cd "$WORK/run" && exec "$TOOL" --device lo --output "$WORK/talvik.pcap" $quiet $metrics ${TALVIK_ARGS:-} \
       > "$WORK/talvik.out" 2> "$WORK/talvik.err") &
    RUN_PID=$!
    if [ -n "${SCRAPE:-}" ]; then
      # As Prometheus would: one GET a second, each answer kept for counting.
      (while sleep 1; do
         curl -s --max-time 2 -o /dev/null -w "%{http_code} %{time_total}\n" "http://127.0.0.1:$METRICS_PORT/metrics"
       done > "$WORK/scrapes.txt") &
      SCRAPER_PID=$!
    fi
    for _ in $(seq 100); do grep -q listening "$WORK/tcpdump.txt" && break; sleep 0.1; done
    # Both have their sockets open once two packet sockets show (quiet mode
    # prints nothing to wait for).
    for _ in $(seq 100); do [ "$(($(wc -l < /proc/net/packet) - 1))" -ge 2 ] && break; sleep 0.1; done
    sleep 0.5

    "$SENDER" --count "$FRAMES" --rate "$rate" --source "$SOURCE" --port "$PORT" --sizes 64-200 --numbered \
      --max-seconds 300 > "$WORK/sender.txt"
    sleep 2
    hwm=$(sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$RUN_PID/status" 2>/dev/null || echo "?")
    # Fields 14 and 15 of /proc/PID/stat, in clock ticks (the name in field 2 has no blanks).
    cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$RUN_PID/stat" 2>/dev/null || echo "?")
    if [ -n "$SCRAPER_PID" ]; then
      kill "$SCRAPER_PID"; wait "$SCRAPER_PID" 2>/dev/null || true
      SCRAPER_PID=""
      echo "       scrapes: $(grep -c '^200 ' "$WORK/scrapes.txt") answered of $(wc -l < "$WORK/scrapes.txt"), slowest $(sort -k2 -n "$WORK/scrapes.txt" | tail -1 | cut -d' ' -f2) s"
    fi
    kill -TERM "$RUN_PID"; wait "$RUN_PID" || { echo "talvik-capture failed:" >&2; cat "$WORK/talvik.err" >&2; }
    RUN_PID=""
    kill -INT "$TCPDUMP_PID"; wait "$TCPDUMP_PID" || true
    TCPDUMP_PID=""

    "$MATCH" "$WORK/tcpdump.pcap" "$WORK/talvik.pcap" "$PORT" > "$WORK/match.txt"
    reference=$(field reference "$WORK/match.txt")
    talvik=$(field other "$WORK/match.txt")
    common=$(field common "$WORK/match.txt")
    disorder=$(field out_of_order "$WORK/match.txt")
    order=kept; [ "$disorder" != 0 ] && order="$disorder bad"
    label=$rate; [ "$rate" = 0 ] && label=max
    printf "%-6s %-9s %9s %9s | %9s %9s %9s %7.2f%% | %8s %9s %6s\n" "$label" "$mode" \
      "$(field sent "$WORK/sender.txt")" "$(field rate "$WORK/sender.txt")" "$reference" "$talvik" "$common" \
      "$(awk "BEGIN{print ($reference ? 100*$common/$reference : 0)}")" "$order" "$hwm" "$cpu"
    grep -h "dropped by the kernel" "$WORK/talvik.err" | sed 's/^/       /' || true
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
