#!/bin/sh
# Without any display the program must say so in one line on stderr and end
# with status 1, not abort. Usage: no_display_check.sh path/to/talvik
set -u
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$dir" \
  timeout 20 "$program" >stdout.txt 2>stderr.txt
status=$?
lines=$(wc -l <stderr.txt)
if [ "$status" -ne 1 ]; then echo "exit status $status, expected 1"; cat stderr.txt; exit 1; fi
if [ "$lines" -ne 1 ]; then echo "$lines lines on stderr, expected 1:"; cat stderr.txt; exit 1; fi
if ! grep -q "cannot open a window" stderr.txt; then echo "unexpected message:"; cat stderr.txt; exit 1; fi
if [ -s stdout.txt ]; then echo "unexpected output on stdout:"; cat stdout.txt; exit 1; fi
echo "ok: $(cat stderr.txt)"
