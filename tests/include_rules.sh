#!/usr/bin/env bash
# Keeps the include rules of docs/design-notes.md: which folder of the core
# may include which, and the few arrows inside a folder that must not turn
# back. Reads the #include lines of each folder's sources.
#
#   bash tests/include_rules.sh SOURCE_DIR
set -uo pipefail
cd "${1:?source folder}" || exit 1

failures=0
fail() { echo "include rule broken: $*"; failures=$((failures + 1)); }

# The project headers each file of `folder` includes, as "file<TAB>header".
includes_of() {
  grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$1"/*.h "$1"/*.cpp 2>/dev/null |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)"$/\t\1/'
}

# Whether `header` matches one of the space-separated patterns (a folder
# "x/" stands for everything in it).
allowed() {
  local header=$1 pattern
  for pattern in $2; do
    # shellcheck disable=SC2053  # the patterns are globs
    if [[ $pattern == */ && $header == "$pattern"* ]] || [[ $header == $pattern ]]; then return 0; fi
  done
  return 1
}

# Includes that break a rule for now, to go when the views read the
# snapshot header: "file<TAB>header".
exceptions=(
  $'ui/main_window.h\tanalysis/network_analysis.h'
)
excepted() {
  local entry
  for entry in "${exceptions[@]}"; do [[ $entry == "$1"$'\t'"$2" ]] && return 0; done
  return 1
}

# folder | what it may include of the other folders of the core
rules=(
  "bacnet|"
  "diag|"
  "capture_files|bacnet/link_layer.h diag/ config/atomic_file.h"
  "filtering|bacnet/ diag/message_sink.h diag/logs.h"
  "analysis|bacnet/ filtering/frame_observer.h filtering/verdict.h"
  "config|filtering/capture_settings.h filtering/filter_switches.h"
  "capture|bacnet/ capture_files/ filtering/ analysis/ diag/"
  "web|analysis/*snapshot*.h"
  "ui|bacnet/ capture/ capture_files/ filtering/ config/ diag/ web/ analysis/*snapshot*.h analysis/analysis_report.h"
)
core="bacnet/ diag/ capture_files/ filtering/ analysis/ config/ capture/ web/ ui/"

for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  may=${rule#*|}
  [ -d "$folder" ] || { fail "$folder/ is missing"; continue; }
  while IFS=$'\t' read -r file header; do
    [ -n "$header" ] || continue
    [[ $header == "$folder/"* ]] && continue  # its own folder: the rules below
    allowed "$header" "$core" || continue     # not the core's (a system or library header)
    allowed "$header" "$may" && continue
    excepted "$file" "$header" && continue
    fail "$file includes $header"
  done < <(includes_of "$folder")
  # The core has no Qt in it.
  if [ "$folder" != ui ] && grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<Q' "$folder"/*.h "$folder"/*.cpp 2>/dev/null; then
    fail "$folder/ includes Qt"
  fi
done

# Inside a folder: the higher unit includes the lower, never back.
# header | the files of its folder that may include it
inner=(
  "bacnet/station_address.h|bacnet/station_address.cpp"
  "capture_files/capture_sink.h|capture_files/capture_sink.cpp"
  "filtering/frame_step.h|filtering/frame_step.cpp filtering/frame_line.h filtering/frame_line.cpp"
  "capture/monitoring_run.h|capture/monitoring_run.cpp"
)
for rule in "${inner[@]}"; do
  header=${rule%%|*}
  may=${rule#*|}
  while IFS=$'\t' read -r file included; do
    [ "$included" = "$header" ] || continue
    allowed "$file" "$may" || fail "$file includes $header (a back-arrow inside ${header%%/*}/)"
  done < <(includes_of "${header%%/*}")
done

if [ "$failures" -ne 0 ]; then
  echo "$failures include rule(s) broken; see docs/design-notes.md"
  exit 1
fi
echo "include rules kept"
