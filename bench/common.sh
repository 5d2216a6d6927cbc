# Sourced by the live benchmarks: the checks before a run, the work folder,
# the two captures to stop should the script end early, and reading the
# "name=value" fields the bench programs print.

need_executables() {
  for need in "$@"; do
    [ -x "$need" ] || { echo "missing $need (build first)" >&2; exit 1; }
  done
}

need_command() { command -v "$1" >/dev/null || { echo "missing $1" >&2; exit 1; }; }

# $WORK under /tmp, removed on exit after stopping $RUN_PID (Talvik's
# capture) and $TCPDUMP_PID when they still run.
make_work_folder() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  RUN_PID=""
  TCPDUMP_PID=""
  trap stop_and_clean_up EXIT
}
stop_and_clean_up() {
  [ -n "$RUN_PID" ] && kill "$RUN_PID" 2>/dev/null || true
  [ -n "$TCPDUMP_PID" ] && kill "$TCPDUMP_PID" 2>/dev/null || true
  rm -rf "$WORK"
}

# The value of NAME=VALUE in FILE.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" "$2" | head -1; }
