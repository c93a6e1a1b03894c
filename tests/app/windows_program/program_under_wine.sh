#!/usr/bin/env bash
# Corvalumetrix.exe under Wine, used as a person would, against the community-server stand-in on
# 127.0.0.1, on the X display the Windows tests run on:
#   1. started with a server link: the host window opens (screenshot), config.json appears
#      byte-exact under the prefix's APPDATA, the URL scheme is in the prefix's registry;
#      closing the window ends the program with exit code 0;
#   2. started again, "▶  Transmitir" with a Chromium viewer on Linux: the room is created, the viewer admitted and its peer connection
#      reaches connected; Wine has no H.264 encoder and no process loopback: the video and the
#      sound fail with their texts in the program's log, and nothing hangs; closing the window
#      ends the program with 0 and the stand-in gets close-room;
#   3. a watch link ends at the missing WebView2 runtime, logged and shown in a warning that
#      Return closes, with exit code 0.
# Usage: program_under_wine.sh CORVALUMETRIX.EXE SOURCE_DIR WORK_DIR
set -euo pipefail
exe="$1"
source_dir="$2"
work="$3"
source "$source_dir/tests/app/windows_program/script_helpers.sh"
[ -n "${DISPLAY:-}" ] || missing_prerequisite "no X display for Wine's windows"
wine_run="$source_dir/scripts/windows/wine-run"
rm -rf "$work"
mkdir -p "$work/shots"
prefix="$work/prefix"
export CORVALUMETRIX_ICE_LOOPBACK=1
# The program's log, as a path of Wine's drive for the root folder.
log="$work/program.log"
export CORVALUMETRIX_LOG="Z:${log//\//\\}"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$wine_run" "$prefix" --stop || true
}
trap cleanup EXIT

# A window manager turns the close key into the window's own close request.
if command -v openbox >/dev/null 2>&1; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
fi

# The prefix, with Debian's fonts standing in for the Windows interface fonts under their names.
"$wine_run" --display "$prefix" cmd /c exit >/dev/null 2>&1 || true
fonts="$prefix-x/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/segoeui.ttf"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$fonts/segoeuib.ttf"
# Segoe UI Emoji draws in colour from layered outlines; Debian's colour emoji font is made of PNG
# images, which the Windows build's FreeType (no PNG decoder) cannot read: Symbola stands in.
cp /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf "$fonts/seguiemj.ttf"
cp /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf "$fonts/seguisym.ttf"
appdata="$(echo "$prefix-x"/drive_c/users/*/AppData/Roaming)"
[ -d "$appdata" ] || fail "the prefix has no APPDATA folder"

node "$source_dir/tools/community-server/server.js" --port-file "$work/port" >"$work/server.log" 2>&1 &
pids+=($!)
eventually 20 test -s "$work/port" || fail "the community-server stand-in did not start"
site="http://127.0.0.1:$(cat "$work/port")"

window_id() { timeout 30 xdotool search --name '^Corvalumetrix$' 2>/dev/null | head -n1; }
# Without a window id, import would wait for a click on the screen instead.
shoot() {
  local id
  id="$(window_id)"
  [ -n "$id" ] && timeout 60 import -window "$id" "$work/shots/$1.png" 2>/dev/null
}
# Pixels of the shot near the colour (r,g,b).
count_colour() {
  convert "$work/shots/$1.png" -alpha off -fuzz "${3:-2}%" -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null || echo 0
}
# The bounding box (W H X Y) of the pixels near the colour.
box_of() {
  convert "$work/shots/$1.png" -alpha off -fuzz 2% -fill black +opaque "$2" -fill white -opaque "$2" -trim \
    -format '%w %h %X %Y' info: | tr -d '+'
}
close_window() {
  local id
  id="$(window_id)"
  timeout 30 xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4 2>/dev/null ||
    timeout 30 xdotool windowfocus --sync "$id" key --clearmodifiers alt+F4
}
start_program() {
  "$wine_run" --display "$prefix" "$exe" "$@" >"$work/program.out" 2>&1 &
  program=$!
  pids+=("$program")
  eventually 180 has_window || fail "the host window did not open"
}
# Sets `code` to the program's exit code once it has ended.
wait_program() {
  eventually 30 program_ended || fail "the program did not end after its window closed"
  code=0
  wait "$program" || code=$?
}
first_red() { [ "$(count_colour "$1" 'rgb(237,66,69)')" -gt 2000 ]; }
has_window() { [ -n "$(window_id)" ]; }
# Shoots the window until "▶  Transmitir" shows (the first frame waits for start-up's listings).
shows_transmitir() {
  shoot "$1"
  first_red "$1"
}
# "▶  Transmitir" in the same place in two shots in a row (`last_box`): the window has finished
# drawing the button the test is about to click.
last_box=""
transmitir_settled() {
  local box=""
  shows_transmitir "$1" && box="$(box_of "$1" 'rgb(237,66,69)')"
  [ -n "$box" ] && [ "$box" = "$last_box" ] && return 0
  last_box="$box"
  return 1
}
program_ended() { ! kill -0 "$program" 2>/dev/null; }
viewer_connected() { grep -q '"connection":"connected"' "$work/viewer.out"; }
room_created() { curl -s "$site/control/state" | grep -q viewerUrl; }
# The program's log has a line that starts with the text and goes on (with the system's own
# words, which are Wine's here).
logged() {
  [ -f "$log" ] && PREFIX="$1" awk 'index($0, ENVIRON["PREFIX"]) == 1 && length($0) > length(ENVIRON["PREFIX"]) { found = 1 }
    END { exit !found }' "$log"
}
expect_logged() { eventually 60 logged "$1" || fail "no \"$1…\" in the program's log: $(cat "$log" 2>/dev/null)"; }
# Return on the warning until its window is gone: a key that comes before the warning has the
# focus is lost.
warning_closed() {
  has_window || return 0
  timeout 10 xdotool windowactivate --sync "$(window_id)" key Return 2>/dev/null ||
    timeout 10 xdotool windowfocus --sync "$(window_id)" key Return 2>/dev/null || true
  return 1
}
update_checked() { curl -s "$site/control/requests" | grep -q '"path":"/app/version.json"'; }

# 1. First start with a server link.
start_program "$site/host#t=link-token"
eventually 120 shows_transmitir home ||
  fail "no \"▶  Transmitir\" in the host window"
echo "host window: $work/shots/home.png"
expected="$work/expected-config.json"
printf '{\n  "fps": 60,\n  "max_height": 1080,\n  "sfu": true,\n  "last_site": "%s",\n  "app_token": null,\n  "wake_url": null,\n  "app_name": null,\n  "audio": true,\n  "auto_admit": false,\n  "source": null,\n  "gpu": null,\n  "game_hook": false,\n  "game_hook_accepted": false\n}' "$site" >"$expected"
cmp "$appdata/Corvalumetrix/config.json" "$expected" || fail "config.json differs from the first start's settings"
CVX_WINE_TIMEOUT=60 "$wine_run" --display "$prefix" reg query 'HKCU\Software\Classes\corvalumetrix' /s >"$work/registry.txt" 2>&1 || true
grep -q "URL Protocol" "$work/registry.txt" || fail "the URL scheme is not in the registry: $(cat "$work/registry.txt")"
close_window
wait_program
[ "$code" = 0 ] || fail "the program ended with $code after its window closed"

# 2. A live with a viewer: direct sending, every request admitted, sound asked for.
sed -i 's/"sfu": true/"sfu": false/; s/"auto_admit": false/"auto_admit": true/' "$appdata/Corvalumetrix/config.json"
start_program "$site/host#t=link-token"
eventually 120 transmitir_settled home2 ||
  fail "no \"▶  Transmitir\" on the second start"
eventually 60 update_checked || fail "the stand-in saw no update check from the saved site"
read -r w h x y <<<"$last_box"
timeout 30 xdotool mousemove --window "$(window_id)" $((x + w / 2)) $((y + h / 2)) click 1
viewer_url=""
eventually 60 room_created || fail "no room on the stand-in"
viewer_url="$(curl -s "$site/control/state" | sed -n 's/.*"viewerUrl":"\([^"]*\)".*/\1/p')"
node "$source_dir/tools/viewers/viewers.js" --url "$viewer_url" --name Bia --duration 60 --timeout 120 \
  >"$work/viewer.out" 2>&1 &
viewer=$!
pids+=("$viewer")
eventually 90 viewer_connected || fail "the viewer's peer connection did not connect: $(tail -n 3 "$work/viewer.out")"
echo "viewer connected"
# Wine has neither process loopback nor Graphics Capture, and Desktop Duplication is not there to
# fall back on.
expect_logged "som: captura de som por processo (precisa do Windows 10 2004 ou mais novo): "
expect_logged "Desktop Duplication indisponível ("
expect_logged "o vídeo parou: CreateForMonitor: "
sleep 2
shoot live
echo "live: $work/shots/live.png"
close_window
wait_program
[ "$code" = 0 ] || fail "the program ended with $code after its window closed during the live"
curl -s "$site/control/host/frames" | grep -q close-room || fail "the stand-in got no close-room"

# 3. A watch link: without the WebView2 runtime the program says so in a warning and ends with 0.
"$wine_run" --display "$prefix" "$exe" "corvalumetrix://watch?s=http%3A%2F%2F127.0.0.1%3A9&r=abc&v=xyz" \
  >"$work/watch.out" 2>&1 &
program=$!
pids+=("$program")
eventually 120 has_window || fail "no warning on the watch road"
loader="$(dirname "$(realpath "$exe")")/WebView2Loader.dll"
expect_logged "viewer: não consegui abrir o WebView2 (o Edge WebView2 Runtime está instalado?): Z:${loader//\//\\}: "
shoot watch
echo "watch road warning: $work/shots/watch.png"
eventually 60 warning_closed || fail "the warning did not close on Return"
wait_program
[ "$code" = 0 ] || fail "the watch road ended with $code"
echo "PASS"
