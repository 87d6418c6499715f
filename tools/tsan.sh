#!/usr/bin/env bash
# Builds the engine, the unit tests and the module with ThreadSanitizer in ./build-tsan; runs
# the unit tests that share objects between threads (test names with "Threads") and the
# Python tests of tests/python/threads/ (objects shared by threads against loopback peers)
# with the ThreadSanitizer runtime preloaded into the interpreter. A data race or a
# lock-order inversion fails the run. Further arguments pass to ctest.
source "$(dirname "$0")/common.sh"
BUILD="${VARNOK_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
# The peers the Python tests start (nginx, sshd) come with the test packages (tools/packages.sh).
install_packages "${BUILD_PACKAGES[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66:suppressions=$ROOT/tools/tsan.supp"
configure_and_build -DVARNOK_TSAN=ON -DVARNOK_BUILD_PYTHON=ON
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "${VARNOK_JOBS:-$(nproc)}" -R 'Threads\.' "$@" || status=1
# The interpreter is not instrumented: its own memory is not checked, the module's is, and
# the runtime's interceptors see every lock. Reports go to files (pytest holds the test's
# stderr, and a report ends the process), printed when the run fails. The peers the tests
# start (nginx, sshd) run without the preload.
TSAN_LIB="$(g++ -print-file-name=libtsan.so)"
REPORTS="$BUILD/tsan-reports"
rm -rf "$REPORTS"; mkdir -p "$REPORTS"
# The runtime needs the address layout it knows: setarch -R turns off randomisation for the
# interpreter (a kernel with more random mmap bits than the runtime expects refuses it).
LD_PRELOAD="$TSAN_LIB" TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$REPORTS/tsan" VARNOK_TSAN=1 \
  VARNOK_BUILD_DIR="$BUILD" setarch "$(uname -m)" -R "$PY" -m pytest -q -p no:cacheprovider \
  "$ROOT/tests/python/threads" || status=1
if [ "$status" -ne 0 ]; then
  for f in "$REPORTS"/*; do [ -e "$f" ] && { echo "== $f"; head -c 20000 "$f"; }; done
fi
exit "$status"
