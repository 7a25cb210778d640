#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite.
# Tests that mount file systems need root; without it they are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
bash tools/build.sh
cd "${VORTEL_BUILD_DIR:-build}"
ctest --output-on-failure --parallel 2 --timeout 600
