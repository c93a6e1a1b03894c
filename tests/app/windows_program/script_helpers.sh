# Helpers of the scripts that run Corvalumetrix.exe under Wine; sourced.

fail() {
  echo "FAIL: $*" >&2
  exit 1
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
