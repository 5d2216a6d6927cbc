#!/usr/bin/env bash
# Peak memory and time of `talvik-capture --read -` on a pcapng section of
# many Interface Description Blocks from a pipe, beside tcpdump and tshark.
#
#   bash bench/pcapng_interfaces.sh [BUILD_DIR] [COUNTS]   (defaults: build, "65536 5000000")
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
COUNTS=${2:-"65536 5000000"}
source bench/common.sh
need_executables "$BUILD/talvik-capture" "$BUILD/bench/make_pcapng_interfaces" /usr/bin/time
WORK=$(mktemp -d /tmp/talvik-pcapng-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

run() {  # name, command reading standard input
  local name=$1; shift
  "$BUILD/bench/make_pcapng_interfaces" "$COUNT" 2>/dev/null |
    /usr/bin/time -f "%M %e" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err"
  read -r rss wall < <(tail -1 "$WORK/time")
  printf '| %s | %s | %s | %s | %s |\n' "$COUNT" "$name" "$rss" "$wall" "$(tail -1 "$WORK/err" | cut -c1-110)"
}

echo "| interfaces | reader | peak KiB | wall s | last line on standard error |"
echo "|---|---|---|---|---|"
for COUNT in $COUNTS; do
  run talvik-capture "$BUILD/talvik-capture" -r - -q -w "$WORK/out.pcap"
  command -v tcpdump >/dev/null && run tcpdump tcpdump -r - -w "$WORK/td.pcap"
  command -v tshark >/dev/null && run tshark tshark -r - -w "$WORK/ts.pcapng"
done
