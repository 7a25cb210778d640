#!/usr/bin/env bash
# Installs every Debian 12 package that VORTEL needs to build, run and test.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev
  libarchive-dev libdeflate-dev libcurl4-openssl-dev libpugixml-dev libssl-dev libglib2.0-dev
  nlohmann-json3-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick gettext fontconfig fonts-wqy-microhei
  dosfstools fusefat fuse3 libblkid-dev
  curl libarchive-tools desktop-file-utils appstream help2man man-db lintian
  python3 dbus python3-dbus python3-gi udisks2 udev libglib2.0-bin
  clang llvm libclang-rt-dev
)

# Packages followed by "-" are named only to keep them out; strip them for apt.
wanted=()
for p in "${packages[@]}"; do [[ $p == *- ]] || wanted+=("$p"); done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
