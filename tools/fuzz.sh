#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $VORTEL_FUZZ_BUILD_DIR) and runs
# each for SECONDS (default 60) on a copy of its seed corpus from fuzz/corpus/, so the
# repository is not changed. Exits non-zero when a target crashes, leaks, hangs or runs out of
# memory; its input is then kept under the printed scratch folder.
#   tools/fuzz.sh [SECONDS] [TARGET...]     e.g. tools/fuzz.sh 300 update_document
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build_dir=${VORTEL_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${VORTEL_FUZZ_JOBS:-2}

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORTEL_BUILD_FUZZERS=ON -DVORTEL_BUILD_TESTS=OFF
fi
cmake --build "$build_dir" --target vortel_fuzzers --parallel "$jobs"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vortel-fuzz-XXXXXX")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Several fuzzers write their input to a file each run: on a disk that is a hundred times slower
# than on tmpfs.
files_dir=${TMPDIR:-/tmp}
[[ -d /dev/shm && -w /dev/shm ]] && files_dir=/dev/shm

failed=()
for target in "${targets[@]}"; do
  binary=$build_dir/fuzz/${target}_fuzzer
  if [[ ! -x $binary ]]; then
    echo "fuzz: no fuzzer named $target" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  cp -r "fuzz/corpus/$target/." "$scratch/$target/corpus/"
  echo "fuzz: $target for ${seconds}s"
  # Headers and volumes are larger than libFuzzer's default input size.
  if TMPDIR=$files_dir "$binary" -max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$scratch/$target/artifacts/" \
      "$scratch/$target/corpus" >"$scratch/$target/log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added):' "$scratch/$target/log" |
      sed "s/^/fuzz: $target /"
  else
    echo "fuzz: $target FAILED; input and log in $scratch/$target" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$scratch/$target/log" >&2 || true
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
rm -rf "$scratch"
echo "fuzz: ${#targets[@]} fuzzers ran ${seconds}s each without a finding"
