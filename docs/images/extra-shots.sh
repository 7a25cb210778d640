#!/usr/bin/env bash
# The screenshots of the user's guide that tools/screenshots.sh cannot take: the version table
# and the download at work (the sample download is over before a screenshot is saved), the
# install step while it backs the device up, two devices at once and a device that is too full.
#
#   bash docs/images/extra-shots.sh [OUTPUT_FOLDER] [LANGUAGE]
#        (default docs/images/en_US and en_US.UTF-8; as root; about 2 minutes)
#
# The set-up is the one of tools/screenshots.sh (reference server, sample device on a 600 MiB
# tmpfs, the program under Xvfb driven by its automation script), plus:
# - a small proxy in front of the reference server that trickles the package bodies;
# - a second tmpfs with a "Navi" folder as drive F:, taken away once the detection step has
#   been photographed asking to remove one of them;
# - 6,000 small files on the device, so that the backup lasts a few seconds;
# - a filler file that leaves the device without room, deleted once the install step has been
#   photographed waiting for room.
# VORTEL_SHOTS_STATE_HOME sets the state folder the program sees (and so the backup path shown in
# 08-install.png); by default a scratch folder that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${VORTEL_BUILD_DIR:-build}")
out=$(realpath -m "${1:-docs/images/en_US}")
language=${2:-en_US.UTF-8}
[[ -x $build/src/app/vortel-scripted ]] || { echo "extra-shots: build the program first (tools/build.sh)" >&2; exit 1; }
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
mkdir -p "$work/second/Navi" "$work/device/Music/clips"
for i in $(seq 1 6000); do head -c 20000 /dev/urandom > "$work/device/Music/clips/clip$i.ogg"; done
free=$(( $(stat -f -c '%a' "$work/device") * $(stat -f -c '%S' "$work/device") ))
fallocate -l "$free" "$work/device/filler.bin"

"$build/tests/refserver/vortel-refserver" "$work/catalog" > "$work/server.txt" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/server.txt ]] && break; sleep 0.1; done
upstream=$(head -n 1 "$work/server.txt")

cat > "$work/proxy.py" <<'PROXY'
# Passes every request to the reference server; package bodies go out 2 KiB every 80 ms.
import sys, time, urllib.request, urllib.error
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

upstream = sys.argv[1]

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        mine = "http://127.0.0.1:%d/" % self.server.server_address[1]
        try:
            with urllib.request.urlopen(upstream + self.path.lstrip("/")) as answer:
                body, status = answer.read(), answer.status
        except urllib.error.HTTPError as e:
            body, status = e.read(), e.code
        if self.path.startswith("/kestra/vortel.aspx"):
            body = body.replace(upstream.encode(), mine.encode())
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = 2048 if self.path.startswith("/packages/") else len(body) or 1
        for at in range(0, len(body), step):
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
            if step == 2048:
                time.sleep(0.08)

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
PROXY
python3 "$work/proxy.py" "$upstream" > "$work/proxy.txt" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/proxy.txt ]] && break; sleep 0.1; done
base=$(head -n 1 "$work/proxy.txt")
printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\n' \
  "$base" "$base" "$base" "$base" > "$work/config/VORTEL.conf"

cat > "$work/script" <<SCRIPT
wait-step settings 60
click ID_NEXT
wait-step detectDevice 60
wait-label ID_LABEL 30 remove
sleep 1500
screenshot $out/14-two-devices.png
wait-step summary 120
wait-shown ID_SUMMARY 60 1
click ID_NEXT
wait-step download 120
sleep 1500
screenshot $out/05-download-versions.png
click ID_NEXT
sleep 500
click ID_NEXT
wait-label ID_LABEL 60 %)
sleep 3500
screenshot $out/07-downloading.png
wait-step install 300
wait-shown ID_SUMMARY 60 1
sleep 1500
screenshot $out/15-device-full.png
wait-label ID_LABEL 120 Backup
sleep 1000
screenshot $out/08-install.png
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
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/src/app/vortel-scripted")
grep '^screenshot' "$work/log"
cd "$root"
