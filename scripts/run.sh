#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Ritmolino (installing any missing Debian packages first) and starts it.
#
#   scripts/run.sh
#
# The program needs a desktop session ($DISPLAY or $WAYLAND_DISPLAY). Without
# one it is built all the same, and this script says how to start it and how
# to use the offline analysis tool, which needs no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RITMOLINO_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --target ritmolino ritmolino-analyse -j"$(nproc)"

program=$build/src/app/ritmolino
tool=$build/tools/analyse/ritmolino-analyse

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<TEXT
Ritmolino is built, but there is no display here (neither DISPLAY nor
WAYLAND_DISPLAY is set), so its window cannot open. From a desktop session run:

    $program

The offline analysis tool works without a display:

    $tool $root/tests/data/golden/click_112bpm_44100_stereo.wav
    $tool --help
TEXT
  exit 0
fi

exec "$program"
