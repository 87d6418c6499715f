#!/usr/bin/env bash
# Installs the build's packages, builds, and runs the first example.
source "$(dirname "$0")/common.sh"
install_packages "${BUILD_PACKAGES[@]}"
configure_and_build
"$BUILD/examples/convert_demo"
