#!/usr/bin/env bash
# The screenshots of the user's guide that tools/screenshots.sh does not take: two devices at
# once and a device that is too full.
#
#   bash docs/images/extra-shots.sh [OUTPUT_FOLDER] [LANGUAGE]
#        (default docs/images/en_US and en_US.UTF-8; as root; about a minute)
#
# The set-up is the one of tools/screenshots.sh (reference server, sample device on a 600 MiB
# tmpfs, the program under Xvfb driven by its automation script), plus:
# - a second tmpfs with a "Navi" folder as drive F:, taken away once the detection step has
#   been photographed asking to remove one of them;
# - a filler file that leaves the device without room, deleted once the install step has been
#   photographed waiting for room.
# VORTEL_SHOTS_STATE_HOME sets the state folder the program sees; by default a scratch folder
# that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${VORTEL_BUILD_DIR:-build}")
out=$(realpath -m "${1:-docs/images/en_US}")
language=${2:-en_US.UTF-8}
[[ -x $build/src/gui/vortel-scripted ]] || { echo "extra-shots: build the program first (tools/build.sh)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-extra-shots-XXXXXX")
program_state=${VORTEL_SHOTS_STATE_HOME:-$work/state}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for m in "$work/device" "$work/second"; do mountpoint -q "$m" && umount "$m" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/device" "$work/second" "$work/config" "$program_state"

mount -t tmpfs -o size=600m tmpfs "$work/device"
mount -t tmpfs -o size=600m tmpfs "$work/second"
"$build/tests/refserver/vortel-sample" "$work/catalog" "$work/device"
mkdir -p "$work/second/Navi"
free=$(( $(stat -f -c '%a' "$work/device") * $(stat -f -c '%S' "$work/device") ))
fallocate -l "$free" "$work/device/filler.bin"

"$build/tests/refserver/vortel-refserver" "$work/catalog" > "$work/server.txt" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/server.txt ]] && break; sleep 0.1; done
base=$(head -n 1 "$work/server.txt")
printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\n' \
  "$base" "$base" "$base" "$base" > "$work/config/VORTEL.conf"

cat > "$work/script" <<SCRIPT
wait-step settings 60
click ID_NEXT
wait-step detectDevice 60
sleep 2500
screenshot $out/14-two-devices.png
wait-step download 120
wait-shown ID_SUMMARY 60 1
click ID_NEXT
sleep 500
click ID_NEXT
wait-step install 300
sleep 3000
screenshot $out/15-device-full.png
wait-step installFinished 600
click ID_NEXT
sleep 500
tray-close
SCRIPT

# Plays the user: takes the second device away and makes room on the first, each once its
# screenshot is saved.
(
  until grep -q 'screenshot .*14-two-devices' "$work/log" 2>/dev/null; do sleep 0.2; done
  umount "$work/second"
  until grep -q 'screenshot .*15-device-full' "$work/log" 2>/dev/null; do sleep 0.2; done
  rm -f "$work/device/filler.bin"
) &
pids+=($!)

(cd "$work" && LANG=$language LC_ALL=$language VORTEL_CONFIG_HOME="$work/config" XDG_STATE_HOME="$program_state" \
  XDG_RUNTIME_DIR="$work" VORTEL_DRIVES="E=$work/device;F=$work/second" \
  VORTEL_AUTOMATION_SCRIPT="$work/script" VORTEL_AUTOMATION_LOG="$work/log" timeout 600 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/src/gui/vortel-scripted")
grep '^screenshot' "$work/log"
cd "$root"
