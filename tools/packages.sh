#!/usr/bin/env bash
# Installs every package the build, the tests, the sanitizer and the fuzz stages need, once,
# so that stages run side by side do not race for the package manager.
source "$(dirname "$0")/common.sh"
mapfile -t TEST_PACKAGES < <(cat "$ROOT"/tools/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
