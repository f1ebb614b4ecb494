#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG icon sizes from the SVG. The PNGs are committed so that
# building needs no SVG renderer; run this after editing the SVG
# (needs rsvg-convert, Debian package librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/hicolor/scalable/apps/ritmolino.svg
for size in 16 32 48 64 128 256; do
  dir=$here/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$dir/ritmolino.png"
done
