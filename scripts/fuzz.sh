#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan), replays each target's committed corpus and reproducers,
# then fuzzes each target for a bounded time. Fails on any finding; the input that caused it is kept under
# <build>/artifacts and shown in the log.
#   FUZZ_SECONDS   fuzzing time per target (default 60)
#   FUZZ_TARGETS   targets to run (default: every fuzz/*_fuzzer.cpp), e.g. "raster encoder"
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc)
bash scripts/deps.sh

echo "=== fuzz build ==="
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*_fuzzer.cpp; do
    name=$(basename "$source" _fuzzer.cpp)
    targets+=("$name")
  done
fi

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
artifacts="$build/artifacts"
# Scratch space in memory when there is some: jbigfilter keeps each page in a temporary file.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
mkdir -p "$artifacts"
status=0

# Runs one fuzzer with its output in a log; on failure shows the log's end.
run() {
  local name=$1 log=$2
  shift 2
  if "$build/${name}_fuzzer" "$@" >"$log" 2>&1; then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$log" | tail -n 2 || true
    return 0
  fi
  echo "--- FINDING in $name ---"
  tail -n 80 "$log"
  return 1
}

for name in "${targets[@]}"; do
  if [ ! -x "$build/${name}_fuzzer" ]; then
    echo "missing fuzz target $name" >&2
    status=1
    continue
  fi
  seeds=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
  options=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts/$name-")

  echo "=== $name: replay ==="
  run "$name" "$work/$name-replay.log" "${options[@]}" -runs=0 "${seeds[@]}" || { status=1; continue; }

  echo "=== $name: fuzz ${seconds}s ==="
  mkdir -p "$work/$name"  # new inputs land here, the committed corpus stays as it is
  run "$name" "$work/$name.log" "${options[@]}" -max_total_time="$seconds" \
    "$work/$name" "${seeds[@]}" || status=1
done
[ $status -eq 0 ] && echo "=== fuzzing: no findings ===" || echo "=== fuzzing: FINDINGS (see above; inputs in $artifacts) ==="
exit $status
