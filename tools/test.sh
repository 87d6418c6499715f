#!/usr/bin/env bash
# Installs the build and test packages, builds, and runs the whole test suite:
# the C++ unit tests (CTest) and the Python tests (pytest).
source "$(dirname "$0")/common.sh"
TEST_PACKAGES=(python3-pytest openssl tzdata json-schema-test-suite)
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
configure_and_build
ctest --test-dir "$BUILD" --output-on-failure -j "${VARNOK_JOBS:-$(nproc)}"
if [ -f "$BUILD/python/varnok2.so" ] || ls "$BUILD"/python/varnok2*.so >/dev/null 2>&1; then
  VARNOK_BUILD_DIR="$BUILD" "$PY" -m pytest -q "$ROOT/tests/python" "$@"
fi
