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
cmake --build "$FUZZ_BUILD" -j "${VARNOK_JOBS:-$(nproc)}"
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    b="$(basename "$f" _fuzz.cpp)"; targets+=("$b")
  done
fi
mkdir -p "$FUZZ_BUILD/findings"
status=0
for t in "${targets[@]}"; do
  seeds="$ROOT/tests/fuzz/corpus/$t"
  work="$FUZZ_BUILD/corpus/$t"
  mkdir -p "$work" "$seeds"
  echo "== fuzz_$t ${mode[*]}"
  if ! "$FUZZ_BUILD/tests/fuzz/fuzz_$t" "${mode[@]}" -artifact_prefix="$FUZZ_BUILD/findings/$t-" \
        -print_final_stats=1 "$work" "$seeds" 2>"$FUZZ_BUILD/fuzz_$t.log"; then
    echo "fuzz_$t: FINDING (see $FUZZ_BUILD/fuzz_$t.log)"; tail -40 "$FUZZ_BUILD/fuzz_$t.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$FUZZ_BUILD/fuzz_$t.log" || true
  fi
done
exit $status
