#!/usr/bin/env bash
# Lumetra's set-up, build, run and test in one place.
#   ./lumetra.sh run     install what is missing, build, start Lumetra against the simulated server
#                        with the simulated OrvaCAL calibration unit cabled to it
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
  clang-format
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
  # A fresh clone elsewhere reuses the same compiler cache: paths under the tree are hashed
  # relative to it, and the folder a debug build runs in is not hashed (debug info is relocated
  # by -fdebug-prefix-map, see CMakeLists.txt).
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/lumetra-ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  cmake -S "$here" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    -DLUMETRA_SANITIZE="${LUMETRA_SANITIZE:-OFF}" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
}

# Sets one key of an INI file in place (the file and its group are made when missing).
set_ini_value() {
  python3 - "$1" "$2" "$3" "$4" <<'EOF_INI'
import os, sys
path, group, key, value = sys.argv[1:5]
lines = open(path, encoding='utf-8').read().splitlines() if os.path.exists(path) else []
start = next((i for i, l in enumerate(lines) if l.strip() == '[%s]' % group), None)
if start is None:
    lines += ([''] if lines else []) + ['[%s]' % group, '%s=%s' % (key, value)]
else:
    end = next((i for i in range(start + 1, len(lines)) if lines[i].strip().startswith('[')), len(lines))
    at = next((i for i in range(start + 1, end) if lines[i].split('=', 1)[0].strip() == key), None)
    if at is None:
        lines.insert(end, '%s=%s' % (key, value))
    else:
        lines[at] = '%s=%s' % (key, value)
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path + '.part', 'w', encoding='utf-8') as f:
    f.write('\n'.join(lines) + '\n')
os.replace(path + '.part', path)
EOF_INI
}

# The simulated OrvaCAL (Mirel5) calibration unit on a pseudo-terminal, cabled to the simulated
# instrument: the server reads the unit's port states (TESSORAD_ECAL_STATE), and the program opens
# the unit through the device the installation's settings name (ElectronicCalibration/UnitPort).
unit_dir=""
unit_pid=""
stop_calibration_unit() {
  if [ -n "$unit_pid" ]; then
    kill "$unit_pid" 2>/dev/null || true
    wait "$unit_pid" 2>/dev/null || true
  fi
  if [ -n "$unit_dir" ]; then rm -rf "$unit_dir"; fi
  unit_pid=""
  unit_dir=""
}
start_calibration_unit() {
  local tree="$build_dir/install-tree"
  [ -x "$tree/server/OrvaCal" ] || return 0
  unit_dir="$(mktemp -d "${TMPDIR:-/tmp}/lumetra-orvacal.XXXXXX")"
  "$tree/server/OrvaCal" --ready-file "$unit_dir/ready" --state-file "$unit_dir/state" &
  unit_pid=$!
  for _ in $(seq 100); do
    [ -s "$unit_dir/ready" ] && break
    kill -0 "$unit_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$unit_dir/ready" ]; then
    echo "lumetra.sh: the simulated calibration unit did not start; going on without it" >&2
    stop_calibration_unit
    return 0
  fi
  # A link that goes with the unit: once it has stopped the setting names nothing.
  ln -s "$(cat "$unit_dir/ready")" "$unit_dir/port"
  set_ini_value "$tree/configuration/settings.ini" ElectronicCalibration UnitPort "$unit_dir/port"
  export TESSORAD_ECAL_STATE="$unit_dir/state"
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
    trap stop_calibration_unit EXIT
    trap 'exit 130' INT TERM
    start_calibration_unit
    status=0
    "$build_dir/install-tree/bin/Lumetra" "$@" || status=$?
    exit $status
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
