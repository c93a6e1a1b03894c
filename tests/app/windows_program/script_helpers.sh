# Helpers of the scripts that run Corvalumetrix.exe under Wine; sourced.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A tool of the machine is missing: the test fails under scripts/test (CVX_REQUIRE_PREREQUISITES),
# and skips (CTest's SKIP_RETURN_CODE) when run by hand.
missing_prerequisite() {
  if [ -n "${CVX_REQUIRE_PREREQUISITES:-}" ] && [ "$CVX_REQUIRE_PREREQUISITES" != 0 ]; then
    fail "missing prerequisite: $*"
  fi
  echo "SKIP: $*"
  exit 77
}
# Waits until the command succeeds, at most $1 seconds.
eventually() {
  local limit=$1
  shift
  local end=$(($(date +%s) + limit))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 1
  done
}
