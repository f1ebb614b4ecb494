#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How fast a tracker finds the beat again after the music changes tempo.

The development clips hold one tempo each, so this makes clips that change:
every clip of one half of the corpus (the same halves as the corpus scorer's
--split) is kept as it is for its first 15 s and played 10 % slower, or 10 %
faster, from there on (sox's tempo effect: the pitch stays), and its beat
times are moved with it. With --ramp the change is gradual instead, as under
a pitch fader: 8 % slower or faster, reached in 16 even steps of half a
second each. The tracker runs on each, and the report gives beat
F-measure and CMLt/AMLt over the whole clip (mir_eval, first 5 s left out) and
the relock time: seconds from the change until the start of the final run of
beats that each sit within 17.5 % of a period of an allowed grid (the beats,
the off-beats, double or half time) at intervals within 17.5 % of it, as the
corpus scorer's lock time; the rest of the clip when they never do.

Not part of CI: it needs the corpus, sox and mir_eval.

  scripts/tempo-change.py --corpus DIR --work DIR --split tune|check [--ramp] -- COMMAND {}

COMMAND prints the corpus scorer's JSON ("beats": times in ms, or lists whose
first element is the time); {} is replaced by the audio file.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

import mir_eval
import numpy as np

CHANGE_S = 15.0
FACTORS = (0.9, 1.1)
RAMP_FACTORS = (0.92, 1.08)
RAMP_STEPS = 16
RAMP_STEP_S = 0.5
TOLERANCE = 0.175


def segments(factor, ramp):
    """(start, length, tempo factor) of the source from the change on."""
    if not ramp:
        return [(CHANGE_S, None, factor)]
    steps = [(CHANGE_S + i * RAMP_STEP_S, RAMP_STEP_S, 1.0 + (factor - 1.0) * (i + 0.5) / RAMP_STEPS)
             for i in range(RAMP_STEPS)]
    return steps + [(CHANGE_S + RAMP_STEPS * RAMP_STEP_S, None, factor)]


def make_clip(corpus, clip_id, factor, ramp, work):
    # sox -R: the same dither every time, so a clip made again is the same.
    base = os.path.join(work, '%s_%s%s' % (clip_id, 'r' if ramp else 'x', factor))
    if os.path.exists(base + '.flac'):
        return base
    audio = os.path.join(corpus, 'audio', clip_id + '.flac')
    parts = [base + '.0.wav']
    subprocess.run(['sox', '-R', audio, parts[0], 'trim', '0', str(CHANGE_S)], check=True, stderr=subprocess.DEVNULL)
    for i, (start, length, f) in enumerate(segments(factor, ramp)):
        parts.append('%s.%d.wav' % (base, i + 1))
        trim = ['trim', str(start)] + ([str(length)] if length else [])
        subprocess.run(['sox', '-R', audio, parts[-1]] + trim + ['tempo', '-m', str(f)], check=True,
                       stderr=subprocess.DEVNULL)
    subprocess.run(['sox', '-R'] + parts + [base + '.flac'], check=True, stderr=subprocess.DEVNULL)
    for part in parts:
        os.remove(part)
    beats = np.loadtxt(os.path.join(corpus, 'truth', clip_id + '.beats'), ndmin=1)
    for k, b in enumerate(beats):
        if b < CHANGE_S:
            continue
        t = CHANGE_S
        for start, length, f in segments(factor, ramp):
            if length is None or b < start + length:
                t += (b - start) / f
                break
            t += length / f
        beats[k] = t
    np.savetxt(base + '.beats', beats, fmt='%.6f')
    return base


def beat_times(stdout):
    report = json.loads(stdout[stdout.find('{'):stdout.rfind('}') + 1])
    return np.array([b[0] if isinstance(b, list) else b for b in report['beats']], dtype=float) / 1000.0


def relock(est, ref, length):
    """Seconds from the change to the final run of beats on an allowed grid."""
    best = length - CHANGE_S
    half = (ref[:-1] + ref[1:]) / 2
    for grid in (ref, np.sort(np.concatenate([ref, half])), ref[0::2], ref[1::2]):
        after = est[est >= CHANGE_S]
        if len(grid) < 3 or len(after) < 3:
            continue
        # The grid's own local period, as it changes tempo.
        periods = np.array([np.median(np.diff(grid[max(0, i - 3):i + 4])) for i in range(len(grid))])
        ok = []
        for k, t in enumerate(after):
            i = int(np.argmin(np.abs(grid - t)))
            good = abs(grid[i] - t) <= TOLERANCE * periods[i]
            if k > 0:
                good = good and abs(after[k] - after[k - 1] - periods[i]) <= TOLERANCE * periods[i]
            ok.append(good)
        if not ok[-1]:
            continue
        i = len(ok) - 1
        while i > 0 and ok[i - 1]:
            i -= 1
        best = min(best, float(after[i] - CHANGE_S))
    return best


def run(cmd, base):
    argv = [a.replace('{}', base + '.flac') for a in cmd]
    est = beat_times(subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    check=True).stdout)
    ref = np.loadtxt(base + '.beats', ndmin=1)
    length = float(subprocess.run(['soxi', '-D', base + '.flac'], stdout=subprocess.PIPE, text=True).stdout)
    ref = ref[ref <= length]
    e, r = mir_eval.beat.trim_beats(est), mir_eval.beat.trim_beats(ref)
    continuity = mir_eval.beat.continuity(r, e)
    return mir_eval.beat.f_measure(r, e), continuity[1], continuity[3], relock(est, ref, length)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--corpus', required=True, help='the development corpus (audio/, truth/, manifest.csv)')
    ap.add_argument('--work', required=True, help='where the changed clips are made and kept')
    ap.add_argument('--split', choices=('tune', 'check'), required=True)
    ap.add_argument('--ramp', action='store_true', help='change gradually, by 8 %% over 8 s')
    ap.add_argument('cmd', nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.cmd[1:] if a.cmd[:1] == ['--'] else a.cmd
    if not cmd:
        ap.error('no command')
    os.makedirs(a.work, exist_ok=True)
    with open(os.path.join(a.corpus, 'manifest.csv')) as f:
        ids = [row['id'] for row in csv.DictReader(f)
               if (zlib.crc32(row['id'].encode()) % 2 == 0) == (a.split == 'tune')]
    bases = [make_clip(a.corpus, i, x, a.ramp, a.work) for i in ids for x in (RAMP_FACTORS if a.ramp else FACTORS)]
    with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        results = list(pool.map(lambda b: run(cmd, b), bases))
    print('| clip | F | CMLt | AMLt | relock s |\n|---|---:|---:|---:|---:|')
    for base, (f, cmlt, amlt, back) in zip(bases, results):
        print('| %s | %.3f | %.3f | %.3f | %.1f |' % (os.path.basename(base), f, cmlt, amlt, back))
    table = np.array(results)
    print('| **mean (%d clips)** | **%.3f** | **%.3f** | **%.3f** | **%.1f** (median), %d within 5 s |' %
          (len(results), *table[:, :3].mean(axis=0), np.median(table[:, 3]), int((table[:, 3] <= 5.0).sum())))


if __name__ == '__main__':
    sys.exit(main())
