#!/usr/bin/env bash
# scripts/windows/wine-32-bit's answers from stand-ins for its two starts: the static i386 program
# (the kernel's answer) and Wine's 32-bit loader. `wine_32_bit_test.sh SOURCE_DIR`
set -uo pipefail
source_dir=$1
source "$source_dir/scripts/windows/wine-32-bit"
installed="$(mktemp)"
trap 'rm -f "$installed"' EXIT
exec_format_error="cannot execute binary file: Exec format error"
failures=0

# `check PROBE_STATUS PROBE_TEXT LOADER_STATUS LOADER_TEXT ANSWER`: LOADER_STATUS "-" for a loader
# that is not installed; ANSWER is how the answer begins.
# (The stand-ins read check's arguments under names of their own: main's locals hide the others.)
check() {
  local given_probe_status=$1 given_probe_text=$2 given_loader_status=$3 given_loader_text=$4 expected=$5 answer
  start_static_probe() { echo "$given_probe_text"; return "$given_probe_status"; }
  start_loader() { echo "$given_loader_text"; return "$given_loader_status"; }
  loader32="$installed"
  if [ "$given_loader_status" = - ]; then loader32=/nonexistent/wine; fi
  answer="$(main)"
  if [[ "$answer" != "$expected"* ]]; then
    echo "FAIL: probe $1 ($2), loader $3 ($4): '$answer'," \
      "should begin with '$expected'" >&2
    failures=$((failures + 1))
  fi
}
check 126 "bash: /tmp/x/probe: $exec_format_error" - "" "kernel-refuses: "
check 0 "" - "" "missing"
check 0 "" 0 "wine-8.0 (Debian 8.0~repack-4)" "runs"
# The kernel ran the static program: the loader's Exec format error is the loader's own failure.
check 0 "" 126 "bash: line 1: /usr/lib/wine/wine: $exec_format_error" "fails: "
check 0 "" 127 "bash: line 1: /usr/lib/wine/wine: No such file or directory" "fails: "

# --kernel: the kernel alone, before wine32 is installed.
start_static_probe() { echo "bash: /tmp/x/probe: $exec_format_error"; return 126; }
if main --kernel; then echo "FAIL: --kernel says yes where the kernel refuses" >&2 && failures=$((failures + 1)); fi
start_static_probe() { return 0; }
main --kernel || { echo "FAIL: --kernel says no where the kernel runs it" >&2 && failures=$((failures + 1)); }

[ "$failures" = 0 ]
