#!/usr/bin/env bash
# Saves a screenshot of every wizard step in English, Traditional and Simplified Chinese, so
# that a person can look at the whole wizard without a device: a full run against the reference
# update server on 127.0.0.1 and a sample device, and a local update from a control file.
#
#   bash tools/screenshots.sh [OUTPUT_FOLDER]     (default: screenshots/)
#
# Needs root for the 600 MiB tmpfs the sample device lives on. Builds first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a font that has Chinese characters two of the three languages show empty boxes.
if ! fc-list :lang=zh family 2>/dev/null | grep -q .; then
  echo "screenshots.sh: no font with Chinese characters is installed; install fonts-wqy-microhei" \
       "(tools/setup-debian.sh does) or another CJK font" >&2
  exit 1
fi
out=$(realpath -m "${1:-screenshots}")
build=${VORTEL_BUILD_DIR:-build}
[[ -x $build/src/app/vortel-scripted ]] || bash tools/build.sh
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-shots-XXXXXX")
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  mountpoint -q "$work/device" && umount "$work/device" || true
  rm -rf "$work"
}
trap cleanup EXIT

# A fresh sample device and settings for each run, so that every run updates.
prepare() {
  mountpoint -q "$work/device" && umount "$work/device"
  rm -rf "$work/device" "$work/config" "$work/state" "$work/catalog"
  mkdir -p "$work/device" "$work/config" "$work/state"
  mount -t tmpfs -o size=600m tmpfs "$work/device"
  "$build/tests/refserver/vortel-sample" "$work/catalog" "$work/device"
}

start_server() {
  "$build/tests/refserver/vortel-refserver" "$work/catalog" > "$work/server.txt" &
  server_pid=$!
  for _ in $(seq 50); do [[ -s $work/server.txt ]] && break; sleep 0.1; done
  base=$(head -n 1 "$work/server.txt")
}

# run LANGUAGE FOLDER SCRIPT: the program under Xvfb in that system language.
run() {
  local folder=$2
  printf '%s' "$3" > "$work/script"
  rm -f "$work/log"
  (cd "$folder" && LANG=$1 LC_ALL=$1 VORTEL_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    XDG_RUNTIME_DIR="$work" VORTEL_DRIVES="E=$work/device" VORTEL_AUTOMATION_SCRIPT="$work/script" \
    VORTEL_AUTOMATION_LOG="$work/log" timeout 600 \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$OLDPWD/$build/src/app/vortel-scripted")
}

for language in en_US.UTF-8 zh_TW.UTF-8 zh_CN.UTF-8; do
  tag=${language%%.*}
  shots="$out/$tag"
  mkdir -p "$shots"
  prepare
  [[ -z $server_pid ]] && start_server
  printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\nnavigationTypePairs=3,4;5,6\n' \
    "$base" "$base" "$base" "$base" > "$work/config/VORTEL.conf"
  echo "== $tag: a run against the update server"
  run "$language" "$work" "wait-step settings 60
screenshot $shots/01-settings.png
click ID_ABOUT
sleep 800
screenshot $shots/02-about.png
click ID_CLOSE
sleep 500
click ID_NEXT
sleep 800
screenshot $shots/03-navigation-type.png
click ID_SELECTNAVITYPE_OK
wait-step checkForUpdates 60
screenshot $shots/04-check-for-updates.png
wait-step summary 120
wait-shown ID_SUMMARY 60 1
sleep 300
screenshot $shots/04b-summary.png
click ID_NEXT
wait-step download 120
screenshot $shots/05-download-versions.png
click ID_NEXT
sleep 500
screenshot $shots/06-download-ready.png
click ID_NEXT
sleep 300
screenshot $shots/07-downloading.png
wait-step install 300
sleep 200
screenshot $shots/08-install.png
wait-step installFinished 600
screenshot $shots/09-install-finished.png
click ID_NEXT
sleep 500
tray-open
wait-step settings 60
click ID_NEXT
sleep 800
click ID_SELECTNAVITYPE_OK
wait-step latestVersion 120
screenshot $shots/10-latest-version.png
tray-close
"
  echo "== $tag: a local update"
  prepare
  mkdir -p "$work/local"
  "$build/tests/refserver/vortel-sample" --local "$work/local"
  # The device comes a few seconds late, so that detection shows what it asks for.
  umount "$work/device"
  (sleep 6; mount -t tmpfs -o size=600m tmpfs "$work/device" &&
    "$build/tests/refserver/vortel-sample" "$work/catalog" "$work/device") &
  mounter=$!
  run "$language" "$work/local" "wait-step settings 60
screenshot $shots/11-local-settings.png
click ID_NEXT
wait-step detectDevice 60
sleep 1000
screenshot $shots/12-detect-device.png
wait-step install 300
sleep 200
screenshot $shots/13-local-install.png
wait-step installFinished 600
click ID_NEXT
"
  wait "$mounter"
  rm -rf "$work/local"
done
echo "== screenshots in $out"
find "$out" -name '*.png' | sort
