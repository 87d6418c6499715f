#!/usr/bin/env bash
# Installs the build's packages, builds the Python module (the engine libraries and the
# module, not the unit tests) and runs the first example: a Python program that imports the
# module from the build tree. tools/test.sh later builds the rest of the same tree.
source "$(dirname "$0")/common.sh"
# python3-venv: the README's next step makes a virtual environment.
install_packages "${BUILD_PACKAGES[@]}" python3-venv
started=$SECONDS
configure_tree
build_tree --target varnok2
took=$((SECONDS - started))
VARNOK_BUILD_DIR="$BUILD" "$PY" "$ROOT/examples/first.py"
# Measured on a fresh clone with 8 cores and no compiler cache: the module in 5 min 33 s, the
# rest of the tree (the unit-test binaries) in 2 min 15 s more.
echo
echo "example.sh: the module was built in $((took / 60)) min $((took % 60)) s with $BUILD_JOBS jobs" \
  "(VARNOK_JOBS sets them). The whole tree, with every unit-test binary, as tools/test.sh" \
  "builds it, takes about 8 minutes on 8 cores from a fresh clone (the module 5.5 of them);" \
  "tools/test.sh builds only what is still missing here."
