#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the main job on the sample control file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
bash tools/build.sh
"${VORTEL_BUILD_DIR:-build}/src/cli/vortel-cli" parse examples/update.xml
