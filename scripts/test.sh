#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build and an AddressSanitizer + UBSan build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
passed=0
failed=0
for variant in release asan; do
  dir=build-$variant
  flags=(-DCMAKE_BUILD_TYPE=Release)
  # The sanitizer build also takes the encoder's portable paths, so that both forms are tested.
  [ "$variant" = asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DWOLP_SANITIZE=ON -DWOLP_BUILD_BENCH=OFF -DWOLP_JBF_PORTABLE=ON)
  echo "=== $variant build ==="
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests ==="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$dir/ctest.log" || status=1
  # "N% tests passed, F tests failed out of T"
  read -r f t < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$dir/ctest.log" | tail -1) || true
  passed=$((passed + ${t:-0} - ${f:-0}))
  failed=$((failed + ${f:-0}))
done
# Both builds together, also kept for CI to repeat as its last line.
echo "tests: $passed passed, $failed failed" | tee build-summary.txt
exit $status
