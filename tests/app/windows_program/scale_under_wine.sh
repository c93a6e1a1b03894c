#!/usr/bin/env bash
# Corvalumetrix.exe under Wine at two display scales: the host window drawn at 96 dpi and at 144 dpi
# (Wine's LogPixels, a display at 150 %). At 144 dpi the window and the text it draws are 1.5 times
# as large. Runs on an X server of its own, large enough for the window at 150 %.
# Usage: scale_under_wine.sh CORVALUMETRIX.EXE SOURCE_DIR WORK_DIR
set -euo pipefail
exe="$1"
source_dir="$2"
work="$3"
source "$source_dir/tests/app/windows_program/script_helpers.sh"
for tool in Xvfb xdpyinfo xdotool convert; do
  command -v "$tool" >/dev/null 2>&1 || missing_prerequisite "$tool is missing"
done
wine_run="$source_dir/scripts/windows/wine-run"
rm -rf "$work"
mkdir -p "$work/shots"
prefix="$work/prefix"
pids=()
cleanup() {
  "$wine_run" "$prefix" --stop || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# A display number that no other X server on this machine holds (a private network namespace hides
# the others' abstract sockets, not their files).
for _ in $(seq 50); do
  number=$((600 + RANDOM % 400))
  [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
done
Xvfb ":$number" -screen 0 1600x1300x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$number"
eventually 20 timeout 5 xdpyinfo >/dev/null 2>&1 || fail "the X server :$number did not start"

window_id() { timeout 30 xdotool search --name '^Corvalumetrix$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_id)" ]; }
# The window's geometry (xdotool's WIDTH=… lines) into $geometry, from one lookup of its id. On a
# loaded machine a lookup can come back empty after the window was seen, so the caller retries.
read_geometry() {
  local id
  id="$(window_id)"
  [ -n "$id" ] && geometry="$(timeout 10 xdotool getwindowgeometry --shell "$id" 2>/dev/null)" &&
    grep -q '^WIDTH=[0-9]' <<<"$geometry" && grep -q '^HEIGHT=[0-9]' <<<"$geometry"
}
# The heading "Corvalumetrix" at the top of every screen: the box (W H) of the first run of rows
# that hold bright pixels (a line of text), and of its bright pixels across.
heading_box() {
  local shot="$work/shots/$1.png" first last
  read -r first last < <(convert "$shot" -colorspace gray -threshold 60% -scale "1x$2!" -threshold 0 txt:- |
    awk -F'[,:]' '/#FFFFFF/ { y = $2 + 0; if (start == "") start = y; else if (y != last + 1) exit; last = y }
      END { if (start != "") print start, last }')
  [ -n "${first:-}" ] || { echo "0 0"; return; }
  convert "$shot" -crop "x$((last - first + 1))+0+$first" +repage -colorspace gray -threshold 60% -trim \
    -format "%w $((last - first + 1))" info: 2>/dev/null || echo "0 0"
}
heading_drawn() {
  timeout 20 import -window "$(window_id)" "$work/shots/$1.png" 2>/dev/null || return 1
  read -r _ text_height <<<"$(heading_box "$1" "$2")"
  [ "$text_height" -gt 5 ]
}
# Starts the program without an argument (the welcome screen), shoots its window and stops it.
# Sets width, height (the window's) and text_width, text_height (the heading's).
shoot_at() {
  "$wine_run" --display "$prefix" "$exe" >"$work/program-$1.out" 2>&1 &
  program=$!
  disown
  eventually 180 has_window || fail "the host window did not open at $1 dpi"
  eventually 60 read_geometry || fail "could not read the host window's size at $1 dpi"
  width="$(sed -n 's/^WIDTH=//p' <<<"$geometry")"
  height="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  eventually 60 heading_drawn "$1" "$height" || fail "no heading in the window at $1 dpi"
  read -r text_width text_height <<<"$(heading_box "$1" "$height")"
  echo "$1 dpi: window ${width}x${height}, heading ${text_width}x${text_height}: $work/shots/$1.png"
  "$wine_run" "$prefix" --stop
  eventually 30 program_ended || fail "the program did not end at $1 dpi"
}
program_ended() { ! kill -0 "$program" 2>/dev/null; }
set_dpi() {
  for key in 'HKCU\Control Panel\Desktop' 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts'; do
    "$wine_run" --display "$prefix" reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
      fail "could not set LogPixels in $key"
  done
  "$wine_run" "$prefix" --stop
}
# |a / b - 1.5| within the tolerance, in thousandths.
about_one_and_a_half() {
  local ratio=$(($1 * 1000 / $2))
  [ "$ratio" -ge $((1500 - $3)) ] && [ "$ratio" -le $((1500 + $3)) ]
}

set_dpi 96
shoot_at 96
read -r width96 height96 text_width96 text_height96 <<<"$width $height $text_width $text_height"
set_dpi 144
shoot_at 144

about_one_and_a_half "$width" "$width96" 20 && about_one_and_a_half "$height" "$height96" 20 ||
  fail "the window is ${width}x${height} at 144 dpi and ${width96}x${height96} at 96 dpi"
about_one_and_a_half "$text_height" "$text_height96" 150 ||
  fail "the heading is $text_height pixels tall at 144 dpi and $text_height96 at 96 dpi"
about_one_and_a_half "$text_width" "$text_width96" 150 ||
  fail "the heading is $text_width pixels wide at 144 dpi and $text_width96 at 96 dpi"
echo "PASS"
