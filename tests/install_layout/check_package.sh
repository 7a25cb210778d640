#!/usr/bin/env bash
# Builds the Debian package of the build and checks it: every package it depends on is a Debian
# package installed here, the recommendations are there, and lintian finds no error.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/vortel_*.deb)

failures=0
# The package carries the version its programs answer with.
version=$(dpkg-deb -f "$deb" Version)
program_version=$("$build/src/gui/vortel" --version | awk '{print $2}')
[[ $version == "$program_version" ]] || { echo "package version $version, program $program_version"; failures=$((failures + 1)); }
depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || { echo "no Depends"; failures=$((failures + 1)); }
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  name=$(awk '{print $1}' <<<"$entry")
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    { echo "Depends names $name, which is no installed Debian package"; failures=$((failures + 1)); }
done
# The RAR reader is a library of its own in non-free, never a copy inside the package.
grep -q "libunrar5" <<<"$depends" || { echo "Depends lacks libunrar5"; failures=$((failures + 1)); }
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in udisks2 fonts-noto-cjk notification-daemon; do
  grep -q "$wanted" <<<"$recommends" || { echo "Recommends lacks $wanted"; failures=$((failures + 1)); }
done
if command -v lintian >/dev/null; then
  errors=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep '^E:' || true)
  [[ -z $errors ]] || { echo "$errors"; failures=$((failures + 1)); }
fi
if ((failures > 0)); then
  echo "check_package: $failures problem(s)"
  exit 1
fi
echo "check_package: $(basename "$deb") depends on $depends"
