#!/usr/bin/env bash
# Builds and runs the tests in three builds: every test in an optimised build and in an AddressSanitizer + UBSan
# build, and the Printer Application's print, load and burst tests in a ThreadSanitizer build (the app and those
# two test programs only).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# For the test programs themselves; the harness gives the app's servers options of their own (tsan.supp, reports
# into the state folder).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
tsan_targets=(printerapp_tests printerapp_load_tests)
tsan_tests='^(PrinterApp|PrinterAppLoad)\.'
status=0
passed=0
failed=0
for variant in release asan tsan; do
  dir=build-$variant
  flags=(-DCMAKE_BUILD_TYPE=Release)
  targets=()
  selection=()
  # The sanitizer build also takes the encoder's portable paths, so that both forms are tested.
  [ "$variant" = asan ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DWOLP_SANITIZE=ON -DWOLP_BUILD_BENCH=OFF -DWOLP_JBF_PORTABLE=ON)
  if [ "$variant" = tsan ]; then
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOLP_SANITIZE_THREAD=ON -DWOLP_BUILD_BENCH=OFF)
    targets=(--target "${tsan_targets[@]}")
    selection=(-R "$tsan_tests")
  fi
  echo "=== $variant build ==="
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  echo "=== $variant tests ==="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${selection[@]}" 2>&1 | tee "$dir/ctest.log" || status=1
  # "N% tests passed, F tests failed out of T"
  read -r f t < <(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$dir/ctest.log" | tail -1) || true
  passed=$((passed + ${t:-0} - ${f:-0}))
  failed=$((failed + ${f:-0}))
done
# All three builds together, also kept for CI to repeat as its last line.
echo "tests: $passed passed, $failed failed" | tee build-summary.txt
exit $status
