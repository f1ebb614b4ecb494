#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the main window on a private Xvfb and saves a screenshot of it.
#
#   scripts/screenshot.sh [OUTPUT.png] [-- PROGRAM [ARGS...]]
#
# OUTPUT defaults to docs/screenshot.png; PROGRAM to the real program in the
# build directory ($RITMOLINO_BUILD_DIR, else build/). So that it starts on a
# machine without sound hardware, it gets a private JACK server on the dummy
# backend as its audio input and the PortMidi test double (built with the
# tests) as its MIDI output. The program must open a top-level window titled
# "Ritmolino".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RITMOLINO_BUILD_DIR:-$root/build}

out=$root/docs/screenshot.png
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  out=$1
  shift
fi
if [ $# -gt 0 ] && [ "$1" = "--" ]; then
  shift
fi
if [ $# -eq 0 ]; then
  set -- "$build/src/app/ritmolino"
fi
[ -x "$1" ] || { echo "screenshot: $1 is not built" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
app_pid=
jack_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and reports it once it accepts clients.
/usr/bin/Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
grep -q . "$work/display" || { echo "screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=:$(head -n1 "$work/display")
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
# A config folder that exists, so no save can fail into a modal error box.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME"

# Audio: a JACK server of our own on the dummy backend.
export JACK_DEFAULT_SERVER=ritmolino-shot-$$ JACK_NO_START_SERVER=1
/usr/bin/jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jack.log" 2>&1 &
jack_pid=$!
for _ in $(seq 100); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp >/dev/null 2>&1 || { echo "screenshot: jackd did not start" >&2; cat "$work/jack.log" >&2; exit 1; }

# MIDI: the PortMidi double, with the port most Linux systems have.
double=$build/tests/portmidi-double
[ -e "$double/libportmidi.so.0" ] || { echo "screenshot: build the PortMidi double (target portmidi_double)" >&2; exit 1; }
export LD_LIBRARY_PATH=$double${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export RITMOLINO_FAKE_MIDI_DEVICES="out:Midi Through Port-0"

timeout 60 "$@" &
app_pid=$!

if ! window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ritmolino$' | head -n1) || [ -z "$window" ]; then
  echo "screenshot: no window titled Ritmolino appeared" >&2
  exit 1
fi
# Let it lay out and paint.
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$window")"

mkdir -p "$(dirname "$out")"
/usr/bin/import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "$out: ${WIDTH}x${HEIGHT}"
