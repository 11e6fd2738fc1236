#!/usr/bin/env bash
# Long fuzzing campaigns: every target (or those named) for 10 million
# executions by default, two at a time; the working corpora in build/fuzz/work
# grow from run to run. Prints per target executions, executions per second,
# coverage and findings.
#   bench/fuzz.sh [--runs N | --seconds N] [--timeout S] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
args=("$@")
[[ " ${args[*]} " == *" --runs "* || " ${args[*]} " == *" --seconds "* ]] || args=(--runs 10000000 "${args[@]}")
exec bash scripts/fuzz.sh "${args[@]}"
