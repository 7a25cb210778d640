#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the main job: a whole update with
# vortel-cli against the reference update server on 127.0.0.1 and a sample device holding an
# older program, older maps and the user's own files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
bash tools/build.sh
build=${VORTEL_BUILD_DIR:-build}

demo=$(mktemp -d "${TMPDIR:-/tmp}/vortel-demo-XXXXXX")
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  mountpoint -q "$demo/device" && umount "$demo/device" || true
  rm -rf "$demo"
}
trap cleanup EXIT

mkdir -p "$demo/device" "$demo/config"
# As root the device is a real 600 MiB volume; otherwise a plain folder stands in for it.
if [[ $(id -u) -eq 0 ]]; then mount -t tmpfs -o size=600m tmpfs "$demo/device"; fi
"$build/tests/refserver/vortel-sample" "$demo/catalog" "$demo/device"

"$build/tests/refserver/vortel-refserver" "$demo/catalog" > "$demo/server.txt" &
server_pid=$!
for _ in $(seq 50); do [[ -s $demo/server.txt ]] && break; sleep 0.1; done
base=$(head -n 1 "$demo/server.txt")
printf 'reachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\n' "$base" "$base" > "$demo/config/VORTEL.conf"

echo "== device before the update"
(cd "$demo/device" && find . -type f | sort)
echo "== vortel-cli update"
# Without root the device is a plain folder, which only the tests' switch lets stand in for one.
VORTEL_TEST_FOLDER_DRIVES=1 VORTEL_DRIVES="E=$demo/device" "$build/src/cli/vortel-cli" update --drive E: \
  --main-server "$base" --alternate-server "$base" --config-home "$demo/config" --work "$demo/work"
echo "== device after the update"
(cd "$demo/device" && find . -type f | sort)
echo "== program on the device: $(cat "$demo/device/Navi/Kestra.exe")"
