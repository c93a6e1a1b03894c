#!/usr/bin/env bash
# scripts/test's rules for a part, on stand-in suites run by the real ctest: a part without a single
# test fails; a skip counts as one only where that part expects it (the Windows-PC tests in the
# Windows part alone); a Windows program that hangs is ended by wine-run before ctest's limit, so
# that what it printed shows. `test_command_test.sh SOURCE_DIR`
set -uo pipefail
source_dir=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$source_dir/scripts/test"
set +e
export CVX_WINE_32_BIT=runs
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# A part's report as scripts/test prints it, against the lines it should be.
expect_report() {
  local expected=$1 report
  shift
  report="$(report_part "$@")"
  [ "$report" = "$expected" ] || fail "$1's report:"$'\n'"$report"$'\n'"should be:"$'\n'"$expected"
}

# A build that listed no test.
mkdir "$work/none"
output="$(run_tests "$work/none" none 2>&1)"
status=$?
[ "$status" != 0 ] || fail "a part without tests passed: $output"
expect_report "test: Empty: 0 passed, 1 failed, 0 skipped" Empty "$work/none" "$status"

# A Windows-PC test that skips: expected under Wine, a failure on Linux.
pc_test="$(awk '!/^#/ && NF == 2 { print $2; exit }' "$source_dir/tests/windows-pc-tests.txt")"
mkdir "$work/skips"
cat >"$work/skips/CTestTestfile.cmake" <<CMAKE
add_test([=[$pc_test]=] sh -c "exit 77")
set_tests_properties([=[$pc_test]=] PROPERTIES SKIP_RETURN_CODE 77)
add_test(Passes true)
CMAKE
output="$(run_tests "$work/skips" none 2>&1)" || fail "the skips' part failed: $output"
expect_report "test: Linux: 1 passed, 1 failed, 0 skipped
test:   failed, skipped unexpectedly: $pc_test" Linux "$work/skips" 0
expect_report "test: Windows (under Wine): 1 passed, 0 failed, 1 skipped
test:   skipped: $pc_test" "Windows (under Wine)" "$work/skips" 0 "$(expected_windows_skips)"

# A Windows program that prints a line and hangs, under a stand-in for Wine that makes every prefix.
mkdir -p "$work/wine" "$work/hangs"
cat >"$work/wine/wine64" <<'SH'
#!/bin/sh
if [ "$1" = hangs.exe ]; then
  echo "the last line before the hang"
  exec sleep 600
fi
SH
printf '#!/bin/sh\n' >"$work/wine/wineserver"
chmod +x "$work/wine/wine64" "$work/wine/wineserver"
cat >"$work/hangs/CTestTestfile.cmake" <<CMAKE
add_test(Hangs bash $source_dir/scripts/windows/wine-run $work/prefix hangs.exe)
CMAKE
test_limit=65
started=$(date +%s)
output="$(PATH="$work/wine:$PATH" run_tests "$work/hangs" none 2>&1)"
grep -qF "the last line before the hang" <<<"$output" ||
  fail "a hung program's output is lost ($(($(date +%s) - started)) s): $output"

[ "$failures" = 0 ]
