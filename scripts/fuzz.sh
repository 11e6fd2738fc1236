#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang 14 with ASan and UBSan) and
# runs each on its seed corpus, two at a time.
#   scripts/fuzz.sh [--seconds N | --runs N] [--timeout S] [target...]
# Prints per target: executions, executions per second, coverage, findings.
# A finding (crash, sanitizer report, leak, time-out) is saved under
# build/fuzz/findings/<target>/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-max_total_time=45)
timeout=20  # seconds one input may take; more for campaigns that share the machine
targets=()
while (($#)); do
  case $1 in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(intake records mp4_writer flv_encrypt http)

native=$(bash scripts/ffmpeg-build.sh native)
bash scripts/fixtures.sh
out=build/fuzz
mkdir -p "$out/findings"
CC=clang-14 CXX=clang++-14 cmake -S tests/fuzz -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLP_FFMPEG_PREFIX="$native" -DLP_BUNDLE_GEN="$PWD/build/bin/bundle-gen" >/dev/null
cmake --build "$out/build" -j"$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null
build/bin/flv-encrypt --key 0123456789abcdef build/fixtures/h264_aac.flv "$out/h264_aac.enc.flv"
node tests/fuzz/seeds.mjs >/dev/null

# One target: a working corpus grown from the seeds, libFuzzer's final figures.
run() {
  local target=$1 work=$out/work/$1 log=$out/$1.log
  rm -rf "$out/findings/$target"
  mkdir -p "$work" "$out/findings/$target"
  local status=0
  "$out/build/${target}_fuzz" "$work" "$out/corpus/$target" "${limit[@]}" -max_len=16384 -timeout="$timeout" -report_slow_units="$timeout" \
      -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$out/findings/$target/" \
      >"$log" 2>&1 || status=$?
  if [[ $target == mp4_writer && $status == 0 ]]; then  # every file of the corpus read back by FFmpeg
    LP_MP4_CHECK=1 "$out/build/${target}_fuzz" "$work" -runs=0 -artifact_prefix="$out/findings/$target/" \
        >>"$log" 2>&1 || status=$?
  fi
  local execs rate cov
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | head -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log" | head -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  local findings; findings=$(find "$out/findings/$target" -type f | wc -l)
  printf '%-12s %12s executions %8s/s  %-20s findings %s%s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
         "$findings" "$( ((status)) && echo "  (exit $status, see $log)")"
  return "$status"
}

failed=0
pending=()
for target in "${targets[@]}"; do
  run "$target" & pending+=($!)
  if ((${#pending[@]} >= $(nproc))); then wait "${pending[0]}" || failed=1; pending=("${pending[@]:1}"); fi
done
for pid in "${pending[@]}"; do wait "$pid" || failed=1; done
exit $failed
