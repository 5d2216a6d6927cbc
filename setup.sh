#!/usr/bin/env bash
# Installs the Debian packages Talvik needs (quick when all are present) and
# builds it into build/. Run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  build-essential cmake ninja-build pkg-config
  libpcap-dev libserialport-dev libcurl4-openssl-dev libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev
  libcrypt-dev qt6-base-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  libcap2-bin tcpdump tshark xvfb xauth time
  iproute2 man-db prometheus openssl python3-jsonschema
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

# Live capture needs the raw-capture capability; grant it to the two
# programs so that they capture without running as root.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for program in build/talvik build/talvik-capture; do
  if [ -x "$program" ]; then
    "${sudo_cmd[@]}" setcap cap_net_raw,cap_net_admin+eip "$program"
  fi
done

# Wireshark's external capture: a link to talvik-capture in Wireshark's
# global extcap folder offers the interface talvik-mstp (BACnet MS/TP from a
# serial port) in Wireshark and tshark. An installed talvik-capture is
# preferred to the build's.
if command -v tshark >/dev/null 2>&1; then
  extcap_dir=$(tshark -G folders 2>/dev/null | sed -n 's/^Extcap path:[[:space:]]*//p' | head -n 1)
  program=$(command -v talvik-capture || true)
  [ -n "$program" ] || program="$(pwd)/build/talvik-capture"
  if [ -n "$extcap_dir" ] && [ -d "$extcap_dir" ] && [ -x "$program" ]; then
    "${sudo_cmd[@]}" ln -sfn "$program" "$extcap_dir/talvik-capture"
    echo "setup: Wireshark's extcap folder $extcap_dir links to $program"
  fi
fi
