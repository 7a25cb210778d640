#!/usr/bin/env bash
# Saves a screenshot of every state a person meets in the wizard, in English, Traditional and
# Simplified Chinese, so that the whole wizard can be looked at without a device: a full run
# against the reference update server on 127.0.0.1 and a sample device, and a local update from
# a control file.
#
#   bash tools/screenshots.sh [OUTPUT_FOLDER]     (default: screenshots/)
#
# Needs root for the tmpfs the sample device lives on. Builds first when needed.
#
# So that the states that pass quickly are caught:
# - the update server is down when the check starts (nothing listens on its port); once the
#   retrying check is photographed, a proxy in front of the reference server opens that port;
# - the proxy trickles the package bodies, so that the download shows its sizes, speed and time
#   left;
# - the fault hook (tests/support/fault_preload.c) holds the backup and the install for a few
#   seconds each at one file, and says so on the program's stderr; a watcher turns that into a
#   file the automation script waits for, so that no wait depends on the language shown.
# - where /usr/bin/python3 has dbus and gi, a private bus stands in for the system bus, and the
#   small udisks2 service of the tests (tests/support/fake_udisks.py, serving no volumes) comes
#   up on it once the install is past any format, so that the closing page offers its eject
#   button; the button is not pressed.
# - the update list carries a description and a release note in the language shown, as a
#   server for that market writes them, so that the summary shows its notes;
# - during the install the close box is pressed: the real notification daemon (dunst) on the
#   program's display and a private session bus shows the notice that stays, which is
#   photographed, and the window is brought back from the tray;
# - a third start is killed in the middle of its install (the fault hook), and the next start
#   runs without a script, as a person meets it: the recovery question and the message after
#   the restore are the toolkit's own boxes, answered with the Return key through XTest and
#   photographed as X windows;
# - vortel-cli updates a fresh sample device in an 80-column xterm, photographed when it ends.
# No two pictures may be the same: that would mean a state was missed.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a font that has Chinese characters two of the three languages show empty boxes.
if ! fc-list :lang=zh family 2>/dev/null | grep -q .; then
  echo "screenshots.sh: no font with Chinese characters is installed; install fonts-wqy-microhei" \
       "(tools/setup-debian.sh does) or another CJK font" >&2
  exit 1
fi
out=$(realpath -m "${1:-screenshots}")
build=$(realpath -m "${VORTEL_BUILD_DIR:-build}")
preload=$build/tests/support/libvortel_fault_preload.so
if [[ ! -x $build/src/gui/vortel-scripted || ! -f $preload ]]; then
  bash tools/build.sh
  cmake --build "$build" --target vortel_fault_preload
fi
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/vortel-shots-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  mountpoint -q "$work/device" && umount "$work/device" || true
  rm -rf "$work"
}
trap cleanup EXIT
# A stopped run cleans up too: its device and servers are not left behind.
trap 'exit 1' INT TERM

# The program with the fault hook preloaded into it alone (not into xvfb-run and Xvfb).
printf '#!/bin/sh\nLD_PRELOAD=%q exec %q "$@"\n' "$preload" "$build/src/gui/vortel-scripted" > "$work/hooked-vortel"
chmod +x "$work/hooked-vortel"

# Passes every request to the reference server; package bodies go out 2 KiB every 80 ms. Once
# 40 KiB of packages went out it creates the file named by its third argument.
cat > "$work/proxy.py" <<'PROXY'
import sys, time, urllib.request, urllib.error
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

upstream, port, under_way = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sent = 0

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        global sent
        mine = "http://127.0.0.1:%d/" % port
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
        trickle = self.path.startswith("/packages/")
        step = 2048 if trickle else len(body) or 1
        for at in range(0, len(body), step):
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
            if trickle:
                sent += step
                if sent >= 40 * 1024:
                    open(under_way, "a").close()
                time.sleep(0.08)

ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
PROXY

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A fresh sample device, settings and logs for each run, so that every run updates.
prepare() {
  mountpoint -q "$work/device" && umount "$work/device"
  rm -rf "$work/device" "$work/config" "$work/state" "$work/catalog" "$work"/*.signal
  mkdir -p "$work/device" "$work/config" "$work/state"
  : > "$work/log"
  : > "$work/stderr"
  mount -t tmpfs -o size=600m tmpfs "$work/device"
  "$build/tests/refserver/vortel-sample" "$work/catalog" "$work/device"
}

# with_notes LANGUAGE: the update list's map and program with a description and a release note
# in that language.
with_notes() {
  python3 - "$work/catalog/vortel.xml" "$1" <<'NOTES'
import sys
path, language = sys.argv[1], sys.argv[2]
notes = {
    "zh_TW": (("台灣全島圖資", "新增中部與東部的道路；測速照相點已更新。"),
              ("導航程式", "路線規劃更快，夜間畫面更清楚。")),
    "zh_CN": (("台湾全岛地图", "新增中部与东部的道路；测速照相点已更新。"),
              ("导航程序", "路线规划更快，夜间画面更清楚。")),
}.get(language.split(".")[0], (("Maps of Taiwan", "New roads in the centre and the east; speed cameras brought up to date."),
                               ("Navigation program", "Faster routing and a clearer night view.")))
text = open(path, encoding="utf-8").read()
for kind, (description, note) in zip(("1", "2"), notes):
    mark = "<type>%s</type>" % kind
    text = text.replace(mark, mark + "<description>%s</description><releasenote>%s</releasenote>" % (description, note), 1)
open(path, "w", encoding="utf-8").write(text)
NOTES
}

# display_of LOG: the X display variables the program logged once it was up.
display_of() {
  until grep -q '^display ' "$1" 2>/dev/null; do sleep 0.1; done
  grep -m 1 '^display ' "$1" | cut -d' ' -f2-
}

# window_shot DISPLAY FILE: a picture of the newest shown window of the program, as X has it.
# Found by its class: a title in Chinese is set only as _NET_WM_NAME, which xdotool's --name
# does not read.
newest_window() { env $1 xdotool search --onlyvisible --classname '^vortel' | sort -n | tail -n 1; }
window_shot() { env $1 import -window "$(newest_window "$1")" "$2"; }
# press DISPLAY KEY: the key, through XTest, into the newest shown window of the program.
press() { env $1 xdotool windowfocus --sync "$(newest_window "$1")" key "$2"; }

# signal_when LOG PATTERN FILE: creates FILE once a line of LOG matches PATTERN.
signal_when() {
  (until grep -q -- "$2" "$1" 2>/dev/null; do sleep 0.1; done; : > "$3") &
  pids+=($!)
}

# run LANGUAGE FOLDER SCRIPT RULES [BUS]: the program under Xvfb in that system language; its
# stderr goes to $work/stderr, where the fault hook reports. Without BUS it sees no system bus,
# so that the machine's own udisks2 does not change the pictures. An empty SCRIPT runs it
# without one: message boxes are then shown, for XTest keys to answer. Its session bus is the
# private one of the notices.
run() {
  local folder=$2 script=()
  printf '%s' "$3" > "$work/script"
  [[ -n $3 ]] && script=(VORTEL_AUTOMATION_SCRIPT="$work/script")
  (cd "$folder" && env LANG=$1 LC_ALL=$1 VORTEL_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" \
    XDG_RUNTIME_DIR="$work" VORTEL_DRIVES="E=$work/device" "${script[@]}" \
    VORTEL_AUTOMATION_LOG="$work/log" VORTEL_FAULT_RULES="$4" DBUS_SYSTEM_BUS_ADDRESS="${5:-unix:path=$work/no-bus}" \
    DBUS_SESSION_BUS_ADDRESS="$session_bus" timeout 600 \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$work/hooked-vortel" 2> "$work/stderr")
}

# The backup is held at the user's song, the install at the map (long enough for the notice of
# the close box too); both only once.
backup_of_song="_backup_/Music/road-trip.mp3"
hold_rules="close:1:pause=6000:$backup_of_song;close:1:pause=15000:$work/device/Navi/Maps/europe.map"

# The notices' session bus, where dunst takes the notification service.
dbus-daemon --session --nofork --nopidfile --print-address=1 > "$work/session-bus.txt" 2> /dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/session-bus.txt ]] && break; sleep 0.1; done
session_bus=$(head -n 1 "$work/session-bus.txt")
printf '[global]\n    timeout = 0\n    font = WenQuanYi Micro Hei 11\n    width = 420\n    offset = 10x10\n' > "$work/dunstrc"

# notice_shot FILE: once the program is up, dunst on its display; once the close box's notice
# is shown, a picture of it, then the go-ahead for the script.
notice_shot() {
  (display=$(display_of "$work/log")
   DBUS_SESSION_BUS_ADDRESS=$session_bus env $display dunst -config "$work/dunstrc" > /dev/null 2>&1 &
   dunst=$!
   until grep -q '^work notice ' "$work/log" 2>/dev/null; do sleep 0.1; done
   sleep 1.5
   id=$(env $display xdotool search --onlyvisible --classname dunst | tail -n 1)
   env $display import -window "$id" "$1"
   : > "$work/notice.signal"
   until grep -q '^run ended' "$work/log" 2>/dev/null; do sleep 0.2; done
   kill "$dunst") &
  pids+=($!)
}

# The stand-in system bus, when the udisks2 stand-in can run.
bus=""
if command -v dbus-daemon > /dev/null && /usr/bin/python3 -c 'import dbus, gi' 2> /dev/null; then
  dbus-daemon --session --nofork --nopidfile --print-address=1 > "$work/bus.txt" 2> /dev/null &
  pids+=($!)
  for _ in $(seq 50); do [[ -s $work/bus.txt ]] && break; sleep 0.1; done
  bus=$(head -n 1 "$work/bus.txt")
  echo '{"volumes": []}' > "$work/udisks.json"
else
  echo "screenshots.sh: no python3 dbus and gi modules; the closing page is shown without its eject button" >&2
fi

"$build/tests/refserver/vortel-refserver" "$work/catalog" > "$work/server.txt" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/server.txt ]] && break; sleep 0.1; done
upstream=$(head -n 1 "$work/server.txt")

for language in en_US.UTF-8 zh_TW.UTF-8 zh_CN.UTF-8; do
  tag=${language%%.*}
  shots="$out/$tag"
  mkdir -p "$shots"
  prepare
  port=$(free_port)
  base="http://127.0.0.1:$port/"
  printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\nnavigationTypePairs=3,4;5,6\n' \
    "$base" "$base" "$base" "$base" > "$work/config/VORTEL.conf"
  echo "== $tag: a run against the update server"
  # The server comes up once the check has been photographed failing.
  (until grep -q "screenshot .*04a-check-retrying" "$work/log" 2>/dev/null; do sleep 0.1; done
   exec python3 "$work/proxy.py" "$upstream" "$port" "$work/download.signal") &
  proxy=$!
  pids+=($proxy)
  signal_when "$work/stderr" "pausing at .*$backup_of_song" "$work/backup.signal"
  signal_when "$work/stderr" "pausing at .*europe.map" "$work/install.signal"
  udisks=""
  with_notes "$language"
  notice_shot "$shots/08c-close-notice.png"
  if [[ -n $bus ]]; then
    (until [[ -e $work/install.signal ]]; do sleep 0.1; done
     DBUS_SYSTEM_BUS_ADDRESS=$bus exec /usr/bin/python3 tests/support/fake_udisks.py "$work/udisks.json" \
       "$work/udisks.log" > /dev/null) &
    udisks=$!
    pids+=($udisks)
  fi
  run "$language" "$work" "wait-step settings 60
sleep 1000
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
sleep 1500
screenshot $shots/04a-check-retrying.png
wait-step download 120
wait-shown ID_SUMMARY 60 1
wait-inside ID_SUMMARY 30
sleep 500
screenshot $shots/04b-summary.png
click ID_NEXT
sleep 500
screenshot $shots/06-download-ready.png
click ID_NEXT
wait-file $work/download.signal 120
sleep 2500
screenshot $shots/07-downloading.png
wait-step install 300
wait-file $work/backup.signal 300
sleep 1500
screenshot $shots/08-backup.png
wait-file $work/install.signal 300
sleep 1500
screenshot $shots/08b-install.png
close
wait-file $work/notice.signal 60
tray-open
wait-step installFinished 600
sleep 500
screenshot $shots/09-install-finished.png
click ID_NEXT
sleep 500
tray-open
wait-step settings 60
click ID_NEXT
sleep 800
click ID_SELECTNAVITYPE_OK
wait-step latestVersion 120
sleep 800
screenshot $shots/10-latest-version.png
tray-close
" "$hold_rules" "$bus"
  for p in $proxy $udisks; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [[ -n $bus ]] && ! grep -q "eject offered" "$work/log"; then
    echo "screenshots.sh: the closing page did not offer its eject button" >&2
  fi

  echo "== $tag: a local update"
  prepare
  mkdir -p "$work/local"
  "$build/tests/refserver/vortel-sample" --local "$work/local"
  # The device comes a few seconds late, so that detection shows what it asks for.
  umount "$work/device"
  (sleep 6; mount -t tmpfs -o size=600m tmpfs "$work/device" &&
    "$build/tests/refserver/vortel-sample" "$work/catalog" "$work/device") &
  mounter=$!
  signal_when "$work/stderr" "pausing at .*europe.map" "$work/install.signal"
  run "$language" "$work/local" "wait-step settings 60
sleep 1000
screenshot $shots/11-local-settings.png
click ID_NEXT
wait-step detectDevice 60
sleep 1000
screenshot $shots/12-detect-device.png
wait-step install 300
wait-file $work/install.signal 300
sleep 1500
screenshot $shots/13-local-install.png
wait-step installFinished 600
click ID_NEXT
" "close:1:pause=6000:$work/device/Navi/Maps/europe.map"
  wait "$mounter"
  rm -rf "$work/local"

  echo "== $tag: a recovery after an install cut off"
  prepare
  printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\nplaceholderUrl=%sFake/Kestra.exe\n' \
    "$upstream" "$upstream" "$upstream" "$upstream" > "$work/config/VORTEL.conf"
  run "$language" "$work" "wait-step settings 60
click ID_NEXT
wait-step download 120
wait-shown ID_SUMMARY 60 1
click ID_NEXT
sleep 500
click ID_NEXT
wait-step installFinished 600
" "close:1:kill:$work/device/Navi/Maps/europe.map" || true
  grep -q "killed the program at" "$work/stderr" || { echo "screenshots.sh: the install was not cut off" >&2; exit 1; }
  : > "$work/log"
  # The boxes are the toolkit's own, answered as a person would, by the Return key.
  (display=$(display_of "$work/log")
   env $display xdotool search --sync --onlyvisible --classname '^vortel' > /dev/null
   sleep 1
   window_shot "$display" "$shots/16-recovery-question.png"
   press "$display" Return
   until grep -q '^step recoverInstall shown' "$work/log"; do sleep 0.1; done
   until (( $(env $display xdotool search --onlyvisible --classname '^vortel' | wc -l) >= 2 )); do sleep 0.2; done
   sleep 1
   window_shot "$display" "$shots/17-recovery-done.png"
   press "$display" Return) &
  answerer=$!
  pids+=($answerer)
  VORTEL_AUTOMATION_BOXES=shown run "$language" "$work" "wait-step settings 300
sleep 500
tray-close
" ""
  # Once the program has ended the answerer has nothing left to wait for.
  kill "$answerer" 2> /dev/null || true
  wait "$answerer" 2> /dev/null || true
  grep -q '^step recoverInstall ended 0' "$work/log" || { echo "screenshots.sh: the recovery did not end well" >&2; exit 1; }

  echo "== $tag: vortel-cli on an 80-column terminal"
  prepare
  with_notes "$language"
  printf 'mainServerUrl=%s\nalternateServerUrl=%s\nreachabilityProbeUrl=%sprobe\n' \
    "$upstream" "$upstream" "$upstream" > "$work/config/VORTEL.conf"
  mkdir -p "$work/bin"
  ln -sf "$build/src/cli/vortel-cli" "$work/bin/vortel-cli"
  # What the terminal runs: the command as a person types it, then a pause to be photographed.
  cat > "$work/cli.sh" <<CLI
#!/bin/sh
cd "$work"
export PATH="$work/bin:\$PATH" VORTEL_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" VORTEL_DRIVES="E=$work/device"
export LANG=$language LC_ALL=$language
echo '\$ vortel-cli update --drive E:'
vortel-cli update --drive E:
: > "$work/cli.signal"
sleep 600
CLI
  chmod +x "$work/cli.sh"
  # The terminal itself runs in C.UTF-8 (the C library may have no Chinese locale, and xterm
  # would then fall back to Latin-1); the command gets the language's variables.
  LC_ALL=C.UTF-8 timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    xterm -u8 -geometry 80x32 -fa "WenQuanYi Micro Hei Mono" -fs 11 -bg "#1e1e1e" -fg "#dddddd" -T vortel-cli -e "$1" &
    xterm=$!
    until [ -e "$2" ]; do sleep 0.2; done
    sleep 1
    import -window "$(xdotool search --name "^vortel-cli\$" | head -n 1)" "$3"
    kill "$xterm"' cli "$work/cli.sh" "$work/cli.signal" "$shots/18-cli-80-columns.png" || true
done

# Each picture must show something of its own; two the same mean a state was missed.
shot_list=$(for language in en_US zh_TW zh_CN; do
  for step in 01-settings 02-about 03-navigation-type 04a-check-retrying 04b-summary \
              06-download-ready 07-downloading 08-backup 08b-install 08c-close-notice 09-install-finished \
              10-latest-version 11-local-settings 12-detect-device 13-local-install 16-recovery-question \
              17-recovery-done 18-cli-80-columns; do
    echo "$out/$language/$step.png"
  done
done)
missing=0
while read -r shot; do [[ -s $shot ]] || { echo "screenshots.sh: $shot was not saved" >&2; missing=1; }; done <<< "$shot_list"
[[ $missing == 0 ]] || exit 1
# A window copied before it was painted comes out as one colour: its rows are all alike.
blank=$(python3 - $shot_list <<'BLANK'
import struct, sys, zlib
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    width = struct.unpack(">I", data[16:20])[0]
    pixels, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            pixels += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(pixels)
    row = width * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[data[25]] + 1  # 8-bit channels (or a palette), a filter byte a row
    if len({raw[i:i + row] for i in range(0, len(raw), row)}) < 8:
        print(name)
BLANK
)
if [[ -n $blank ]]; then
  echo "screenshots.sh: these pictures are blank, taken before their window was painted:" >&2
  echo "$blank" >&2
  exit 1
fi
same=$(xargs sha256sum <<< "$shot_list" | sort | uniq -w 64 -D)
if [[ -n $same ]]; then
  echo "screenshots.sh: these pictures are the same, so a state was missed:" >&2
  echo "$same" >&2
  exit 1
fi
echo "== screenshots in $out"
find "$out" -name '*.png' | sort
