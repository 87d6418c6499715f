#!/usr/bin/env bash
# Installs the build's packages, builds, and runs the first example: a Python
# program that imports the module from the build tree.
source "$(dirname "$0")/common.sh"
install_packages "${BUILD_PACKAGES[@]}"
configure_and_build
VARNOK_BUILD_DIR="$BUILD" "$PY" "$ROOT/examples/first.py"
