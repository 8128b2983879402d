#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail
packages=(build-essential cmake ninja-build ccache googletest libgtest-dev libgmock-dev
          libbenchmark-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev binutils python3 libcli11-dev
          nlohmann-json3-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 tshark)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # tshark reads the USB captures back in the tests; its package asks whether non-root users may
  # capture, which would stop an unattended install.
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
