#!/usr/bin/env bash
# Installs the build and test packages and unpacks the peers that conflict with other peers
# as Debian packages (tools/packages.sh), builds, and runs the whole test suite: the C++ unit
# tests (CTest) and the Python tests (pytest).
source "$(dirname "$0")/common.sh"
bash "$ROOT/tools/packages.sh"
configure_and_build
# Both suites run whatever the other's outcome; each prints its summary and the
# script fails when either did.
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "${VARNOK_JOBS:-$(nproc)}" || status=1
if [ -f "$BUILD/python/varnok2.so" ] || ls "$BUILD"/python/varnok2*.so >/dev/null 2>&1; then
  PYTEST_DIRS=("$ROOT/tests/python")
  [ -d "$ROOT/tests/interop" ] && PYTEST_DIRS+=("$ROOT/tests/interop")
  mapfile -t PARALLEL < <(pytest_parallel_args)
  # The large SSH and FTP transfers (test_ssh_large.py, test_ftp_vsftpd.py) run at 64 MiB here.
  VARNOK_SSH_LARGE_MIB="${VARNOK_SSH_LARGE_MIB:-64}" VARNOK_FTP_LARGE_MIB="${VARNOK_FTP_LARGE_MIB:-64}" \
    VARNOK_BUILD_DIR="$BUILD" "${PYTEST_BOUND[@]}" "$PY" -m pytest -q "${PARALLEL[@]}" "${PYTEST_DIRS[@]}" "$@" || status=1
else
  echo "test.sh: the Python module was not built; pytest did not run" >&2
fi
exit "$status"
