#!/usr/bin/env bash
# Configures and builds VORTEL into build/ (or $VORTEL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORTEL_BUILD_DIR:-build}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# VORTEL_WERROR=ON (the test command) makes compiler warnings errors.
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORTEL_WERROR="${VORTEL_WERROR:-OFF}"
elif [[ -n ${VORTEL_WERROR:-} ]]; then
  cmake -S . -B "$build_dir" -DVORTEL_WERROR="$VORTEL_WERROR" >/dev/null
fi
# Every core the machine has: the build is most of a fresh run's time.
cmake --build "$build_dir" --parallel "${VORTEL_JOBS:-$(nproc)}"
