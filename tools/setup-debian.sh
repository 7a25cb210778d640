#!/usr/bin/env bash
# Installs every Debian 12 package that VORTEL needs to build, run and test.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libwxgtk3.2-dev
  libunrar-dev libunrar-headers unrar rar
  libcurl4-openssl-dev libpugixml-dev libssl-dev libglib2.0-dev
  nlohmann-json3-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick gettext fontconfig fonts-wqy-microhei dunst libnotify-bin xterm
  dosfstools fusefat fuse3 libblkid-dev
  curl desktop-file-utils appstream help2man man-db lintian
  python3 dbus python3-dbus python3-gi udisks2 udev libglib2.0-bin
  clang llvm libclang-rt-dev
  nginx-light wrk
  libproxy-dev tinyproxy openssl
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

# The RAR authors' reader (libunrar) and their archiver (rar, for the tests) are not free
# software, but freely distributable: Debian keeps them in its non-free component.
nonfree_list=/etc/apt/sources.list.d/vortel-non-free.sources
has_candidate() { [[ $(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}') =~ ^[0-9] ]]; }
all_have_candidates() {
  local p
  for p in "${missing[@]}"; do has_candidate "$p" || return 1; done
}
debian_mirror() {
  local uri
  uri=$(grep -hsoE '^URIs: *\S+' /etc/apt/sources.list.d/debian.sources | head -n1 | awk '{print $2}')
  [[ -n $uri ]] || uri=$(grep -hsoE '^deb +\S+ +bookworm ' /etc/apt/sources.list | head -n1 | awk '{print $2}')
  echo "${uri:-http://deb.debian.org/debian}"
}
$SUDO apt-get update -qq
if ! all_have_candidates && [[ ! -e $nonfree_list ]]; then
  echo "setup: enabling Debian's non-free component for the RAR reader (see $nonfree_list)"
  $SUDO tee "$nonfree_list" >/dev/null <<SOURCES
# Added by VORTEL's setup: the UnRAR library (libunrar5), which reads the update packages, and
# the RAR archiver used by its tests are freely distributable but not free software, so Debian
# keeps them in non-free. Nothing else is taken from here.
Types: deb
URIs: $(debian_mirror)
Suites: bookworm
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -qq
fi
if ! all_have_candidates; then
  echo "setup: Debian's non-free packages libunrar-dev, libunrar-headers, unrar and rar cannot be installed here." >&2
  echo "setup: VORTEL reads RAR packages with the UnRAR library from non-free; enable the" >&2
  echo "setup: 'non-free' component of Debian 12 (bookworm) in APT's sources and run this again." >&2
  exit 1
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
