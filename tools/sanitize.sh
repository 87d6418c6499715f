#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan and
# runs the unit tests and the Python tests under them; any finding fails the run.
# The interpreter itself is not instrumented, so the ASan runtime is preloaded for pytest
# and leak checking is left to the unit tests (the interpreter keeps memory until exit).
source "$(dirname "$0")/common.sh"
BUILD="${VARNOK_ASAN_BUILD_DIR:-$ROOT/build-asan}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
configure_and_build -DVARNOK_SANITIZE=ON
ctest --test-dir "$BUILD" --output-on-failure -j "${VARNOK_JOBS:-$(nproc)}"
ASAN_LIB="$(g++ -print-file-name=libasan.so)"
PYTEST_DIRS=("$ROOT/tests/python")
[ -d "$ROOT/tests/interop" ] && PYTEST_DIRS+=("$ROOT/tests/interop")
# pytest captures the test's stderr, and a sanitizer report ends the process before pytest can
# show it: reports go to files, printed when the run fails.
REPORTS="$BUILD/sanitizer-reports"
rm -rf "$REPORTS"; mkdir -p "$REPORTS"
status=0
mapfile -t PARALLEL < <(pytest_parallel_args)
LD_PRELOAD="$ASAN_LIB" ASAN_OPTIONS="detect_leaks=0:strict_string_checks=1:log_path=$REPORTS/asan" \
  UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$REPORTS/ubsan" \
  VARNOK_BUILD_DIR="$BUILD" "${PYTEST_BOUND[@]}" "$PY" -m pytest -q -p no:cacheprovider "${PARALLEL[@]}" "${PYTEST_DIRS[@]}" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  for f in "$REPORTS"/*; do [ -e "$f" ] && { echo "== $f"; head -c 20000 "$f"; }; done
fi
exit "$status"
