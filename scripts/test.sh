#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build and an AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for variant in release asan; do
  dir=build-$variant
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$variant" = asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DWOLP_SANITIZE=ON -DWOLP_BUILD_BENCH=OFF)
  echo "=== $variant build ==="
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests ==="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done
exit $status
