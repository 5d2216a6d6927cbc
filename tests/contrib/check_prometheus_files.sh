#!/usr/bin/env bash
# contrib/prometheus/ as Prometheus reads it: the scrape configuration (with
# the rule file it names), the alert rules, and the rules' unit tests.
#   check_prometheus_files.sh CONTRIB_PROMETHEUS_DIR
# Exit status 77 (CTest: skipped) when promtool is not installed.
set -euo pipefail
dir=${1:?usage: check_prometheus_files.sh CONTRIB_PROMETHEUS_DIR}
if ! command -v promtool > /dev/null; then
  echo "SKIPPED: promtool is not installed (Debian package prometheus; setup.sh installs it): $dir was not checked"
  exit 77
fi
cd "$dir"
promtool check config prometheus.yml
promtool check rules talvik-rules.yml
promtool test rules talvik-rules.test.yml
