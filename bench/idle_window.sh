#!/usr/bin/env bash
# CPU used by the host window over 10 s on the home screen with no live, in a private Xvfb.
# Target: under 2% of one core; the window must sleep until something happens.
# Usage: bench/idle_window.sh [path/to/corvalumetrix]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/build/corvalumetrix}"
seconds=10
work="$(mktemp -d -t cvx-idle-XXXXXX)"
display=":$((600 + RANDOM % 300))"
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# A server link gives the home screen; nothing listens there, and nothing needs to.
DISPLAY="$display" APPDATA="$work/appdata" LOCALAPPDATA="$work/local" \
  "$program" "http://127.0.0.1:9/host#t=bench" >"$work/out" 2>&1 &
program_pid=$!
sleep 3  # start-up: fonts, lists, first frames

ticks() { awk '{print $14 + $15}' "/proc/$program_pid/stat"; }
hz="$(getconf CLK_TCK)"
before="$(ticks)"
sleep "$seconds"
after="$(ticks)"
awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle host window: %.2f%% of one core over %d s (target < 2%%)\n", 100 * (a - b) / hz / s, s }'
