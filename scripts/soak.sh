#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak run of the installed program (not part of CI): Ritmolino samples a
# looping 100 BPM drum loop on a private JACK dummy server for N minutes
# (default 30) under a private Xvfb, sending its beat to the PortMidi test
# double, and a line is printed every minute with its resident memory, the
# server's xruns and the beats sent. A summary closes the run: memory, xruns
# (and which client the server found unfinished at each), gaps between
# beats, and each note's offset from the beat the player played nearest it.
#
#     scripts/soak.sh [MINUTES]          # RITMOLINO_BUILD_DIR picks the build (default build/)
#
# SOAK_BASELINE_SECONDS (default 60): how long the player runs alone first,
# so the xruns a busy machine causes by itself can be told from the program's.
# SOAK_REALTIME=1 runs the server (and so the program's audio thread) with
# realtime priority, as on a stage machine; the default matches the tests.
# SOAK_TRACKER=enhanced runs the enhanced tracker (default: the program's
# default, classic). SOAK_PREDICT=1 turns "Predict beats" on, so notes leave
# on the beat rather than when the block that holds it is analysed.
#
# The program is driven as in tests/e2e: installed into a scratch prefix,
# "Sample" pressed through the X server. The loop comes from soak_player
# (tests/soak), which also counts the server's xruns. Beats are the note ons
# in the MIDI double's log; a beat is missing when two of them lie more than
# 1.5 periods apart, doubled when less than half a period.
set -euo pipefail

minutes=${1:-30}
bpm=100
rate=44100
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RITMOLINO_BUILD_DIR:-$root/build}

[ -f "$build/CMakeCache.txt" ] || bash "$root/scripts/build.sh"
cmake --build "$build" -j2 --target ritmolino ritmolino-analyse portmidi_double soak_player >/dev/null
double_dir=$(sed -n 's/^RITMOLINO_PORTMIDI_DOUBLE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")

work=$(mktemp -d /tmp/ritmolino-soak.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# A display and a sound server of our own.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "soak: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

export JACK_DEFAULT_SERVER="ritmolino-soak-$$"
export JACK_NO_START_SERVER=1
realtime=--no-realtime
[ "${SOAK_REALTIME:-0}" = 1 ] && realtime=--realtime
jackd "$realtime" --name "$JACK_DEFAULT_SERVER" --timeout 5000 -d dummy -r "$rate" -p 1024 \
    >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "soak: jackd did not start" >&2; cat "$work/jackd.log" >&2; exit 1; }

"$build/tests/soak/soak_player" Ritmolino:in_0 "$work/player.status" "$bpm" "$work/played.log" >"$work/player.log" 2>&1 &
pids+=($!)

xruns() { awk '{print $2}' "$work/player.status" 2>/dev/null || echo 0; }
baseline=${SOAK_BASELINE_SECONDS:-60}
sleep 2
baseline_start=$(xruns)
sleep "$baseline"
baseline_xruns=$(( $(xruns) - baseline_start ))
echo "soak: baseline: $baseline_xruns xruns in $baseline s with the player alone ($realtime)"

mkdir -p "$work/config/Ritmolino"
{
    if [ -n "${SOAK_TRACKER:-}" ]; then printf '[Analysis]\nTracker=%s\n' "$SOAK_TRACKER"; fi
    if [ "${SOAK_PREDICT:-0}" = 1 ]; then printf '[Timing]\nPredict=1\n'; fi
} >"$work/config/Ritmolino/Ritmolino.conf"
midi_log="$work/midi.log"
{
    # Other test runs on this machine may open a client called "Ritmolino" on
    # their own server; JACK trips when two open at once (tests/support).
    exec 4>"/dev/shm/ritmolino-jack-client-Ritmolino.lock"
    flock 4
    env -u WAYLAND_DISPLAY DISPLAY="$DISPLAY" GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
        XDG_CONFIG_HOME="$work/config" LD_LIBRARY_PATH="$double_dir" \
        RITMOLINO_FAKE_MIDI_DEVICES="out:Soak Synth" RITMOLINO_FAKE_MIDI_LOG="$midi_log" \
        "$work/prefix/bin/ritmolino" >"$work/program.log" 2>&1 4>&- &
    program=$!
    pids+=($program)
    for _ in $(seq 200); do jack_lsp 2>/dev/null | grep -q '^Ritmolino:' && break; sleep 0.1; done
    exec 4>&-
}

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ritmolino$' | head -n1 || true)
[ -n "$window" ] || { echo "soak: no main window" >&2; cat "$work/program.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
# "Sample" is the left button of the row above the bottom buttons; its height
# depends on the fonts, so feel upwards until the stream's port appears.
sampling=0
for from_bottom in 70 78 86 94 102 110 118; do
    xdotool mousemove --window "$window" $((WIDTH / 6)) $((HEIGHT - from_bottom)) click 1
    for _ in $(seq 15); do
        jack_lsp 2>/dev/null | grep -qx 'Ritmolino:in_0' && { sampling=1; break; }
        sleep 0.1
    done
    [ $sampling = 1 ] && break
done
[ $sampling = 1 ] || { echo "soak: \"Sample\" did not start the stream" >&2; cat "$work/program.log" >&2; exit 1; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$program/status"; }
# Page faults that had to read from disk, the whole process.
major_faults() { awk '{print $12}' "/proc/$program/stat"; }
# Monotonic ms of every beat note on so far.
beat_times() { awk '$2 == "msg" && $4 == 144 && $6 > 0 {print $1}' "$midi_log" 2>/dev/null || true; }

period_ms=$((60000 / bpm))
start_rss=$(rss_kb)
start_faults=$(major_faults)
xruns_before=$(xruns)
xruns_since() { echo $(( $(xruns) - xruns_before )); }
echo "soak: $minutes min, ${bpm} BPM loop at $rate Hz, tracker ${SOAK_TRACKER:-default}, predict ${SOAK_PREDICT:-0}, program pid $program, JACK server $JACK_DEFAULT_SERVER"
printf '%6s %10s %10s %7s %12s %12s\n' minute rss_kB delta_kB xruns beats_minute beats_total
printf '%6s %10s %10s %7s %12s %12s\n' 0 "$start_rss" 0 0 0 0
previous_total=0
first_minute_rss=
started=$SECONDS
for ((m = 1; m <= minutes; m++)); do
    # On the minute mark, however long the sampling itself takes.
    delay=$((started + 60 * m - SECONDS))
    if ((delay > 0)); then sleep "$delay"; fi
    kill -0 "$program" 2>/dev/null || { echo "soak: the program died" >&2; cat "$work/program.log" >&2; exit 1; }
    rss=$(rss_kb)
    [ -n "$first_minute_rss" ] || first_minute_rss=$rss
    total=$(beat_times | wc -l)
    printf '%6s %10s %10s %7s %12s %12s\n' "$m" "$rss" $((rss - start_rss)) "$(xruns_since)" \
        $((total - previous_total)) "$total"
    previous_total=$total
done

# Gaps between consecutive beats, after the first.
read -r beats first last missing doubled longest < <(beat_times | awk -v p="$period_ms" '
    NR == 1 { first = $1 }
    NR > 1 { gap = $1 - prev; if (gap > longest) longest = gap
             if (gap > 1.5 * p) missing += int(gap / p + 0.5) - 1
             if (gap < 0.5 * p) doubled++ }
    { prev = $1 }
    END { printf "%d %d %d %d %d %d\n", NR, first, prev, missing, doubled, longest }')
expected=0
[ "$beats" -gt 0 ] && expected=$(( (last - first + period_ms / 2) / period_ms + 1 ))
end_rss=$(rss_kb)
echo "summary: resident memory ${start_rss} kB at start, ${first_minute_rss:-$start_rss} kB after minute 1," \
     "${end_rss} kB at the end: growth $((end_rss - ${first_minute_rss:-$start_rss})) kB since minute 1," \
     "$((end_rss - start_rss)) kB since start"
echo "summary: xruns $(xruns_since) while sampling for $minutes min ($realtime);" \
     "$baseline_xruns in the $baseline s baseline with the player alone"
echo "summary: major page faults of the program while sampling: $(( $(major_faults) - start_faults ))"
# The server names every client it found unfinished at an xrun: "Triggered"
# means its thread had not even started the cycle (it was not scheduled),
# "Running" that its callback was still at work.
echo "summary: clients the server found unfinished at its xruns (count, client, state):"
sed -n 's/.*client = \(.*\) was not finished, state = \(.*\)/\1 \2/p' "$work/jackd.log" | sort | uniq -c | sed 's/^/  /'
echo "summary: beats sent $beats; expected $expected between the first and the last at ${bpm} BPM;" \
     "missing $missing, doubled $doubled, longest gap ${longest} ms (period ${period_ms} ms)"
# Each note against the beat the player played nearest to it, from the
# second minute on: where the server lost cycles the music moved with them,
# and a note that moved as far followed it. The mean holds the output's own
# constant offset (notes leave when the beat is found unless beats are
# predicted), so the notes' steadiness is judged about it.
sort -n "$work/played.log" >"$work/played.sorted"
beat_times | awk -v from="$((first + 60000))" '$1 >= from' | sort -n | awk -v p="$period_ms" '
    NR == FNR { played[n++] = $1; next }
    n == 0 || $1 > played[n - 1] + p / 2 { next } # beats of the last second may not be written yet
    { while (j + 1 < n && played[j + 1] <= $1) j++
      d = $1 - played[j]; if (j + 1 < n && played[j + 1] - $1 < d) d = $1 - played[j + 1]
      offsets[m++] = d; sum += d; sq += d * d }
    END { if (m == 0) { print "summary: no notes to judge against the played beats"; exit }
          mean = sum / m; sd = sqrt(sq / m - mean * mean)
          for (i = 0; i < m; i++) { e = offsets[i] - mean; if (e > 20 || e < -20) far++; if (e * e > worst * worst) worst = e }
          printf "summary: %d notes after minute 1 against the beats as played: mean %+.1f ms, sd %.1f ms;", m, mean, sd
          printf " farthest from the mean %+.1f ms, %d beyond 20 ms\n", worst, far }' "$work/played.sorted" -
if [ -s "$work/program.log" ]; then
    echo "program output:"
    sed 's/^/  /' "$work/program.log"
fi
