#!/usr/bin/env bash
# Builds the engine and the unit tests with ThreadSanitizer in ./build-tsan and runs the
# unit tests that share objects between threads (test names with "Threads"); a data race
# or a lock-order inversion fails the run. Further ctest arguments pass through.
source "$(dirname "$0")/common.sh"
BUILD="${VARNOK_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
install_packages "${BUILD_PACKAGES[@]}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
configure_and_build -DVARNOK_TSAN=ON -DVARNOK_BUILD_PYTHON=OFF
ctest --test-dir "$BUILD" --output-on-failure -j "${VARNOK_JOBS:-$(nproc)}" -R 'Threads\.' "$@"
