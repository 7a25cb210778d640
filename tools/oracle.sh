#!/usr/bin/env bash
# Runs the end-state oracle over N generated cases from SEED (the case seeds SEED .. SEED+N-1):
#   bash tools/oracle.sh N SEED [JOBS]       root; builds first when the tests are missing
# Each failing case is printed with its seed, what it was and the rule it broke; the last lines
# give the figures (cases, failing, seconds, how the cases ended). `tools/oracle.sh 1 SEED` makes
# one case again. VORTEL_BUILD_DIR names another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -lt 2 ]]; then
  echo "usage: $0 N SEED [JOBS]" >&2
  exit 2
fi
build_dir=${VORTEL_BUILD_DIR:-build}
if [[ ! -x $build_dir/tests/cli/cli_tests || ! -x $build_dir/src/cli/vortel-cli ]]; then
  bash tools/build.sh
fi
VORTEL_ORACLE_CASES=$1 VORTEL_ORACLE_SEED=$2 VORTEL_ORACLE_JOBS=${3:-6} \
  exec "$build_dir/tests/cli/cli_tests" --gtest_filter='Oracle.GeneratedUpdatesAndFaultsLoseNothing' --gtest_brief=1
