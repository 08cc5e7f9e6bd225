#!/usr/bin/env bash
# Lumetra's set-up, build, run and test in one place.
#   ./lumetra.sh run     install what is missing, build, start Lumetra against the simulated server
#                        (arguments after "run --" go to Lumetra, e.g. "run -- --no-gui")
#   ./lumetra.sh test    install what is missing, build, run every test
#   ./lumetra.sh build   install what is missing, build
#   ./lumetra.sh bench   build, then run every benchmark
# BUILD_DIR (default: build) and LUMETRA_SANITIZE=ON are honoured.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 4)"

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev libqt5serialport5-dev libqt5svg5-dev qttools5-dev-tools
  libqcustomplot-dev libkf5archive-dev zlib1g-dev libgl-dev libbenchmark-dev
  libdeflate-dev xvfb unzip fonts-wqy-microhei python3 poppler-utils qttranslations5-l10n
)

usage() {
  cat <<'EOF_USAGE'
Usage: ./lumetra.sh COMMAND [ARGUMENTS]

Commands:
  run [ARGS]   install what is missing, build, start Lumetra against the simulated server
               (ARGS go to Lumetra)
  test         install what is missing, build, run every test
  build        install what is missing, build
  bench        build, then run every benchmark

Environment:
  BUILD_DIR          build folder (default: build beside this script)
  LUMETRA_SANITIZE   ON builds with AddressSanitizer and UndefinedBehaviorSanitizer
EOF_USAGE
}

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "lumetra.sh: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  # A fresh clone elsewhere reuses the same compiler cache.
  export CCACHE_BASEDIR="$here"
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/lumetra-ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  cmake -S "$here" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    -DLUMETRA_SANITIZE="${LUMETRA_SANITIZE:-OFF}" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

cmd="${1:-}"
case "$cmd" in
  build)
    install_missing
    configure_and_build
    ;;
  test)
    install_missing
    configure_and_build
    export QT_QPA_PLATFORM=offscreen
    # A test gets a second try: a broken rule fails both, a test disturbed by a loaded machine
    # passes the second and is named at the end of the run, to be looked at.
    "$here/tools/ctest-retry.sh" --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
    ;;
  run)
    install_missing
    configure_and_build
    shift
    # "./lumetra.sh run -- --no-gui": everything after "--" goes to the program.
    if [ "${1:-}" = "--" ]; then shift; fi
    exec "$build_dir/install-tree/bin/Lumetra" "$@"
    ;;
  bench)
    install_missing
    configure_and_build
    status=0
    for b in "$build_dir"/bench-bin/*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" || status=1
    done
    exit $status
    ;;
  -h|--help|help)
    usage
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac
