#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite, then runs it again
# built with AddressSanitizer and UndefinedBehaviorSanitizer (VORTEL_SANITIZE_PASS=0 skips that).
# Tests that mount file systems need root; without it they are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
# Warnings are errors here, in the project's own checks, and not in a user's plain build.
export VORTEL_WERROR=ON
bash tools/build.sh
# A test that fails is run once more before it counts: a few of the loop-device and udisks tests
# lose a race for a loop device when the machine is loaded (see the maintainer's guide).
(cd "${VORTEL_BUILD_DIR:-build}" && ctest --output-on-failure --parallel 2 --timeout 600 --repeat until-pass:2)

if [[ ${VORTEL_SANITIZE_PASS:-1} != 0 ]]; then
  asan=${VORTEL_ASAN_BUILD_DIR:-build-asan}
  if [[ ! -f $asan/CMakeCache.txt ]]; then
    cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVORTEL_SANITIZE=ON \
      -DVORTEL_WERROR=ON
  fi
  cmake --build "$asan" --parallel "${VORTEL_JOBS:-$(nproc)}"
  # The fault hook is preloaded into sanitized programs, so the runtime need not come first;
  # the desktop libraries' lifelong allocations are not leaks of ours.
  export ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0
  export LSAN_OPTIONS=suppressions=$PWD/tools/sanitizers/lsan.supp
  export UBSAN_OPTIONS=print_stacktrace=1
  (cd "$asan" && ctest --output-on-failure --parallel 2 --timeout 900 --repeat until-pass:2)
fi
