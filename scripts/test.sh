#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer:
# native unit tests (plain and under sanitizers), WebAssembly checks in node,
# the real desktop program under Xvfb, the Debian package (built, installed,
# started, removed), the Windows programs and installer under Wine, and short
# fuzzing runs. Screenshots go to build/artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
set -e
bash scripts/deps.sh
LP_SANITIZE=1 bash scripts/build.sh
bash scripts/build-windows.sh
bash scripts/fixtures.sh
LP_PACKAGE_NO_BUILD=1 bash scripts/package.sh
set +e

passed=0 failed=0
tally() { passed=$((passed + $1)); failed=$((failed + $2)); }

run_ctest() {  # build dir, label
  local log; log=$(mktemp)
  echo "== $2" >&2
  ctest --test-dir "$1" --output-on-failure -j"$(nproc)" 2>&1 | tee "$log"
  local total fail
  total=$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)
  fail=$(sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' "$log" | tail -1)
  if [[ -z $total ]]; then tally 0 1; else tally $((total - fail)) "$fail"; fi
  rm -f "$log"
}

run_node() {  # label, node arguments (test files and flags)...
  local label=$1; shift
  local log; log=$(mktemp)
  echo "== $label" >&2
  node --test "$@" 2>&1 | tee "$log"
  local p f
  p=$(sed -nE 's/^# pass ([0-9]+)/\1/p' "$log" | tail -1)
  f=$(sed -nE 's/^# fail ([0-9]+)/\1/p' "$log" | tail -1)
  if [[ -z $p ]]; then tally 0 1; else tally "$p" "${f:-0}"; fi
  rm -f "$log"
}

run_ctest build/native "native unit tests"
run_ctest build/asan "native unit tests under ASan/UBSan"
# The core's glue predates node's own fetch and must not see it; playwright needs it.
run_node "wasm checks" --no-experimental-fetch tests/wasm/
run_node "player script units" tests/web/
run_node "browser and window tests (Chromium, Xvfb)" tests/e2e/
run_node "Windows programs and installer (MinGW-w64 build, Wine, Xvfb)" tests/windows/

# Every fuzz target for a bounded time on its seed corpus (bench/fuzz.sh runs long campaigns).
echo "== fuzzing, 45 s per target" >&2
fuzz_log=$(mktemp)
bash scripts/fuzz.sh --seconds 45 | tee "$fuzz_log"
fuzz_ok=$(grep -c ' findings 0$' "$fuzz_log")
fuzz_all=$(grep -c ' executions ' "$fuzz_log")
tally "$fuzz_ok" $((fuzz_all - fuzz_ok + (fuzz_all == 0)))
rm -f "$fuzz_log"

echo "tests: $passed passed, $failed failed"
[[ $failed == 0 ]]
