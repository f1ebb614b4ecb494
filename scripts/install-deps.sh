#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package Ritmolino needs to build, run and test.
# Idempotent: does nothing (and prints nothing) when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev
  portaudio19-dev libportmidi-dev libasound2-dev libjack-jackd2-dev libx11-dev
  libfftw3-dev libfftw3-single3
  libboost-dev libsndfile1-dev
  nlohmann-json3-dev libcli11-dev
  ableton-link-dev libasio-dev liblo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # manual page of ritmolino-analyse, made from its --help at build time
  help2man
  # the fuzzing pass of the test command: clang and its libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # test-time services and tools
  jackd2 liblo-tools iproute2 util-linux
  xvfb xauth x11-utils xdotool imagemagick
  appstream desktop-file-utils
  lintian man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about realtime priority; the answer does not matter for us.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
