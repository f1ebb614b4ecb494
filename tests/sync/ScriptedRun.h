// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted analysis for the sync tests: a pipeline of its own whose snapshot
// the test writes, beat by beat, on a clock the test moves (or the real one).

#include "analysis/AnalysisPipeline.h"
#include "platform/MillisecondClock.h"
#include "sync/SyncOutput.h"

#include <cmath>

struct ScriptedBeats {
    double firstBeatMs = 1000.0;
    double periodMs = 500.0;
    float bpm = 120.0f;
    float tdc = 0.9f, tc = 0.8f, sc = 0.7f;
    bool confident = true;
    int beatsPerBar = 1; // bars of this many beats from the first beat; 1: none

    // The snapshot a block step at `nowMs` publishes: last/next beat around
    // it on the grid, the beat count so far.
    AnalysisSnapshot at(double nowMs) const
    {
        AnalysisSnapshot s;
        s.blockMs = static_cast<uint32_t>(nowMs);
        s.tracker.bpm = bpm;
        s.tracker.periodMs = periodMs;
        s.tracker.tempoConfidence = tdc;
        s.tracker.beatConfidence = tc;
        s.tracker.phaseConfidence = sc;
        s.tracker.tempoFound = true;
        s.tracker.confident = confident;
        const double k = std::floor((nowMs - firstBeatMs) / periodMs);
        if (k >= 0) {
            s.beats = static_cast<uint64_t>(k) + 1;
            s.tracker.lastBeatMs = firstBeatMs + k * periodMs;
        }
        s.tracker.nextBeatMs = s.tracker.lastBeatMs > 0 ? s.tracker.lastBeatMs + periodMs : firstBeatMs;
        s.beatsPerBar = beatsPerBar;
        if (beatsPerBar > 1 && k >= 0) {
            s.tracker.beatInBar = int(static_cast<uint64_t>(k) % uint64_t(beatsPerBar)) + 1;
            s.tracker.bar = static_cast<uint64_t>(k) / uint64_t(beatsPerBar) + 1;
        }
        // As the trackers publish it: 1 at the beat, falling towards 0.
        s.tracker.phase = s.tracker.lastBeatMs > 0
                              ? static_cast<float>(1.0 - (nowMs - s.tracker.lastBeatMs) / periodMs)
                              : 0.0f;
        return s;
    }
};

// One millisecond of a scripted run at `t`: a block every 23 ms (unless the
// stream has stopped) and a poll of the sync thread's step every 2 ms.
inline void scriptedMillisecond(uint32_t t, SimulatedClock& clock, AnalysisPipeline& pipeline, SyncOutput& sync,
                                const ScriptedBeats& script, bool blocks = true)
{
    clock.set(t);
    if (blocks && t % 23 == 0)
        pipeline.publish(script.at(t), false);
    if (t % 2 == 0)
        sync.step();
}
