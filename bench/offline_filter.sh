#!/usr/bin/env bash
# Times `talvik-capture --read --quiet` against tcpdump and tshark on the same
# large capture, with peak memory, and prints the ratios.
#
#   bash bench/offline_filter.sh [BUILD_DIR] [FRAMES]    (defaults: build, 1000000)
#
# talvik-capture runs with full BACnet decoding: without a settings.ini the
# service, unconfirmed-service and object-type filters are all on. It is also
# timed with a readProperty-only filter, with the network health report (the
# text to /dev/null; its runs alternate with the quiet ones), and with the
# per-frame messages on
# (standard output to /dev/null, and to a file; Debuglog.txt written as the
# window does). The same capture converted to pcapng (editcap -F pcapng) is
# timed as well, into classic pcap and into pcapng, beside tcpdump on it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
FRAMES=${2:-1000000}
RUNS=${RUNS:-3}
TOOL=${TOOL:-"$BUILD/talvik-capture"}  # TOOL=... times another build
for need in "$TOOL" "$BUILD/bench/make_capture" /usr/bin/time; do
  [ -x "$need" ] || { echo "missing $need (build first; /usr/bin/time is Debian's package time)" >&2; exit 1; }
done
for need in tcpdump tshark editcap; do
  command -v "$need" >/dev/null || { echo "missing $need" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/talvik-offline-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in.pcap"
"$BUILD/bench/make_capture" "$IN" "$FRAMES"
NG="$WORK/in.pcapng"
editcap -F pcapng "$IN" "$NG"
cat "$IN" "$NG" > /dev/null  # into the page cache, so every tool reads from memory
echo "input: $FRAMES frames, $(( $(stat -c %s "$IN") / 1048576 )) MiB"

# best wall time (s) and the peak RSS (KiB) of that run over $2 runs of "$@"
measure() {
  local runs=$1; shift
  local best="" best_rss="" wall rss
  for ((i = 0; i < runs; i++)); do
    rm -f "$WORK"/out*.pcap "$WORK"/out*.pcapng "$WORK/Debuglog.txt"
    sync  # the previous run's output is on disk, not written back during this one
    local start=$EPOCHREALTIME
    (cd "$WORK" && /usr/bin/time -f "%M" -o "$WORK/time.txt" "$@" > "$WORK/stdout.txt" 2> "$WORK/stderr.txt") || {
      echo "failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
    local end=$EPOCHREALTIME
    # wall time to the millisecond (time's own %e has only hundredths)
    wall=$(awk -v s="$start" -v e="$end" 'BEGIN{printf "%.3f", e - s}')
    read -r rss < "$WORK/time.txt"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; best_rss=$rss; fi
  done
  echo "$best $best_rss"
}
frames_in() { tcpdump -r "$1" 2>/dev/null | wc -l; }

# The quiet run and the run with the report take turns, so that a burst of
# load on the machine falls on both sides of their ratio rather than on one.
# Besides the best of each, the ratio of each turn's pair is kept: their
# median is steadier than the ratio of two bests.
t_quiet="" t_report="" pair_ratios=""
for ((round = 0; round < RUNS; round++)); do
  read -r tq m < <(measure 1 "$TOOL" --read "$IN" --quiet --output "$WORK/out.pcap")
  if [ -z "$t_quiet" ] || awk "BEGIN{exit !($tq < $t_quiet)}"; then t_quiet=$tq m_quiet=$m; fi
  read -r tr m < <(measure 1 sh -c "'$TOOL' --read '$IN' --quiet --report --output '$WORK/out.pcap' > /dev/null")
  if [ -z "$t_report" ] || awk "BEGIN{exit !($tr < $t_report)}"; then t_report=$tr m_report=$m; fi
  pair_ratios+="$(awk -v q="$tq" -v r="$tr" 'BEGIN{print r / q}') "
done
report_ratio_median=$(printf '%s\n' $pair_ratios | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
kept_quiet=$(frames_in "$WORK/out.pcap")
read -r t_rp m_rp < <(measure "$RUNS" "$TOOL" --read "$IN" --quiet --output "$WORK/out.pcap" \
  --set enable_filter_apdu_service_choice=1 --set filter_apdu_service_choice_read_property_multiple=0 \
  --set filter_apdu_service_choice_write_property=0 --set filter_apdu_service_choice_write_property_multiple=0 \
  --set filert_apdu_service_choice_confirmedCOVNotification=0)
read -r t_tcpdump m_tcpdump < <(measure "$RUNS" tcpdump -r "$IN" -w "$WORK/out-tcpdump.pcap" 'udp port 47808')
kept_tcpdump=$(frames_in "$WORK/out-tcpdump.pcap")
read -r t_loud m_loud < <(measure "$RUNS" sh -c "'$TOOL' --read '$IN' --output '$WORK/out.pcap' > /dev/null")
read -r t_file m_file < <(measure "$RUNS" sh -c "'$TOOL' --read '$IN' --output '$WORK/out.pcap' > '$WORK/lines.txt'")
read -r t_ng m_ng < <(measure "$RUNS" "$TOOL" --read "$NG" --quiet --output "$WORK/out.pcap")
kept_ng=$(frames_in "$WORK/out.pcap")
read -r t_ngng m_ngng < <(measure "$RUNS" "$TOOL" --read "$NG" --quiet --output "$WORK/out.pcapng")
kept_ngng=$(frames_in "$WORK/out.pcapng")
read -r t_tcpdump_ng m_tcpdump_ng < <(measure "$RUNS" tcpdump -r "$NG" -w "$WORK/out-tcpdump.pcap" 'udp port 47808')
read -r t_tshark m_tshark < <(measure 1 tshark -r "$IN" -Y 'bacapp.type == 0' -w "$WORK/out-tshark.pcap")
kept_tshark=$(frames_in "$WORK/out-tshark.pcap")

printf '\n%-52s %9s %10s %9s\n' "run" "wall (s)" "peak MiB" "kept"
row() { printf '%-52s %9s %10.1f %9s\n' "$1" "$2" "$(awk "BEGIN{print $3/1024}")" "$4"; }
row "talvik-capture --read --quiet (filters on)" "$t_quiet" "$m_quiet" "$kept_quiet"
row "talvik-capture --read --quiet (confirmed filter)" "$t_rp" "$m_rp" "-"
row "talvik-capture --read --quiet --report" "$t_report" "$m_report" "$kept_quiet"
row "talvik-capture --read (messages on, stdout null)" "$t_loud" "$m_loud" "$kept_quiet"
row "talvik-capture --read (messages on, stdout file)" "$t_file" "$m_file" "$kept_quiet"
row "tcpdump -r -w 'udp port 47808'" "$t_tcpdump" "$m_tcpdump" "$kept_tcpdump"
row "talvik-capture --read pcapng --quiet, pcap out" "$t_ng" "$m_ng" "$kept_ng"
row "talvik-capture --read pcapng --quiet, pcapng out" "$t_ngng" "$m_ngng" "$kept_ngng"
row "tcpdump -r pcapng -w 'udp port 47808'" "$t_tcpdump_ng" "$m_tcpdump_ng" "-"
row "tshark -r -Y 'bacapp.type == 0' -w" "$t_tshark" "$m_tshark" "$kept_tshark"
echo
awk -v q="$t_quiet" -v d="$t_tcpdump" -v s="$t_tshark" -v l="$t_loud" -v f="$t_file" \
    -v n="$t_ng" -v nn="$t_ngng" -v dn="$t_tcpdump_ng" -v r="$t_report" -v rm="$report_ratio_median" 'BEGIN {
  printf "talvik --quiet / tcpdump : %.2f  (target at most 0.5)\n", q / d
  printf "pcapng: talvik --quiet / tcpdump on it : %.2f into pcap, %.2f into pcapng; / tcpdump on pcap : %.2f  (target at most 0.5)\n", n / dn, nn / dn, n / d
  printf "tshark / talvik --quiet  : %.1f  (target at least 40)\n", s / q
  printf "messages on / --quiet    : %.1f (stdout null), %.1f (stdout file)  (target at most 3)\n", l / q, f / q
  printf "--report / --quiet       : %.2f best to best, %.2f the median of the turns  (target at most 2)\n", r / q, rm
}'
