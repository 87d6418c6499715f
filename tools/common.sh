# Shared by example.sh, test.sh and packages.sh: installs missing Debian packages, then
# configures and builds the tree in ./build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${VARNOK_BUILD_DIR:-$ROOT/build}"
PY=/usr/bin/python3
# Where tools/packages.sh unpacks the peers that conflict with other peers as Debian packages;
# the tests look there too.
export VARNOK_PEERS_DIR="${VARNOK_PEERS_DIR:-/var/cache/varnok}"
# Build jobs: VARNOK_BUILD_JOBS, else VARNOK_JOBS, else every processor the process may use.
BUILD_JOBS="${VARNOK_BUILD_JOBS:-${VARNOK_JOBS:-$(nproc)}}"

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # A package of another architecture (wine32:i386) needs that architecture enabled first.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  # Postfix is a test peer only: installed without configuration, its service never set up.
  if printf '%s\n' "${missing[@]}" | grep -qx postfix; then
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

BUILD_PACKAGES=(g++ cmake ninja-build python3 python3-dev libgtest-dev)

# pytest runs its test files on several workers at once, each file whole on one worker (its
# peers start once per file). Much of the suite waits on peers and time-outs rather than on
# the processor, so a quarter of the cores is enough; VARNOK_PYTEST_WORKERS overrides it and
# 0 runs everything in this process. Without the plugin the run stays in one process.
pytest_parallel_args() {
  local n="${VARNOK_PYTEST_WORKERS:-$(( $(nproc) / 4 > 2 ? $(nproc) / 4 : 2 ))}"
  if [ "$n" -gt 0 ] && "$PY" -c "import xdist" 2>/dev/null; then
    printf '%s\n' -n "$n" --dist loadfile
  fi
}

# The whole pytest run's bound: a worker that dies can leave the others waiting, so the run
# is interrupted (pytest then prints what failed) instead of holding the stage.
PYTEST_BOUND=(timeout -s INT -k 120 "${VARNOK_PYTEST_BOUND_S:-2700}")

configure_tree() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython3_EXECUTABLE="$PY" "$@" >/dev/null
}

# build_tree [--target NAME ...]: the whole tree, or the targets named.
build_tree() {
  cmake --build "$BUILD" -j "$BUILD_JOBS" "$@"
}

configure_and_build() {
  configure_tree "$@"
  build_tree
}
