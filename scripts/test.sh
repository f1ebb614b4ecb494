#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything (program, tool, tests, benchmarks) and runs the whole test suite.
# Installs what is missing first; the tests start their own JACK and X servers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RITMOLINO_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"${RITMOLINO_TEST_JOBS:-2}" --timeout 600
