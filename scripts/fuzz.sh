#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 300), outside CI:
# each target's corpus grows from run to run in build-fuzz/kept/, the seed
# is drawn afresh, and the regression inputs under fuzz/regressions/ run
# first.  Prints each target's inputs run, coverage (cov:) and CPU time;
# findings go to build-fuzz/findings/ (keep one under fuzz/regressions/<target>/
# once it is fixed).
#   usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${1:-300} FUZZ_SEED=0 FUZZ_KEEP_CORPUS=1 exec bash scripts/fuzz-smoke.sh
