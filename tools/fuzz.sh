#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) in ./build-fuzz and runs
# each for a while over its seed corpus.
#   tools/fuzz.sh [--seconds N | --runs N] [target ...]
# With --runs, each target runs its seeds and N new inputs (the CI smoke run); with
# --seconds (default 60), each runs that long. Findings go to build-fuzz/findings/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FUZZ_BUILD="${VARNOK_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
mode=(-max_total_time=60)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) mode=(-max_total_time="$2"); shift 2 ;;
    --runs) mode=(-runs="$2"); shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVARNOK_BUILD_FUZZ=ON -DVARNOK_BUILD_TESTS=OFF -DVARNOK_BUILD_PYTHON=OFF >/dev/null
# Named targets build only their own binaries (and the libraries they link).
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$FUZZ_BUILD" -j "${VARNOK_BUILD_JOBS:-${VARNOK_JOBS:-$(nproc)}}" "${build_targets[@]}"
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    b="$(basename "$f" _fuzz.cpp)"; targets+=("$b")
  done
fi
mkdir -p "$FUZZ_BUILD/findings"
# Runs one target; prints its figures, or its log's tail on a finding.
run_target() {
  local t="$1" seeds="$ROOT/tests/fuzz/corpus/$1" work="$FUZZ_BUILD/corpus/$1"
  mkdir -p "$work" "$seeds"
  if ! "$FUZZ_BUILD/tests/fuzz/fuzz_$t" "${mode[@]}" -artifact_prefix="$FUZZ_BUILD/findings/$t-" \
        -print_final_stats=1 "$work" "$seeds" 2>"$FUZZ_BUILD/fuzz_$t.log"; then
    echo "fuzz_$t ${mode[*]}: FINDING (see $FUZZ_BUILD/fuzz_$t.log)"; tail -40 "$FUZZ_BUILD/fuzz_$t.log"
    return 1
  fi
  echo "fuzz_$t ${mode[*]}: $(grep -E 'stat::number_of_executed_units' "$FUZZ_BUILD/fuzz_$t.log" | tr -s ' ')"
}
# Targets run side by side, VARNOK_FUZZ_JOBS at a time (default: every core).
jobs_max="${VARNOK_FUZZ_JOBS:-$(nproc)}"
status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
