// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-block analysis and the state it shares with the GUI thread.
//
// One block step runs front end -> tempo histogram -> beat clock with one
// time stamp and raises the beat flag when the clock reports a histogram. The
// manual operations of the window (tap, halve, double, nudge, lock) change
// the same lists and times, so they and the block step hold one mutex; each
// manual operation is a few microseconds of work, so the audio thread never
// waits on anything slow. Published outputs are atomics read without a lock.
//
// The program has one static pipeline (analysis()), holding the one instance
// of each analyser. Tests and the offline tool build their own, on a clock of
// their own.

#include "analysis/TempoHistogram.h"
#include "analysis/OnsetDetector.h"
#include "analysis/BeatClock.h"
#include "platform/MillisecondClock.h"

#include <mutex>

class AnalysisPipeline {
public:
    explicit AnalysisPipeline(const MillisecondClock& clock);

    // Prepares a run; only while no stream runs.
    int initAnalysis(int sampleRate);
    // The audio block callback's body: 1024 mono samples, stamped with the clock.
    int analyseBlock(const float* samples);
    // The block step after the front end: histogram, clock, beat flag. The
    // offline tool runs it alone when it feeds onsets instead of audio.
    void stepAfterFrontEnd(uint32_t nowMs);
    // Releases the front end; only after the stream has stopped.
    void release();

    // Manual operations, serialised with the block step.
    void tap();
    void addOnset(uint32_t timeMs, float strength);
    void halveTempo();
    void doubleTempo();
    void nudgeEarlier();
    void nudgeLater();
    void setLocked(bool locked);

    // Takes and clears the beat flag in one atomic exchange.
    bool takeBeat() { return histogram.beatFlag.exchange(false, std::memory_order_acq_rel); }

    const MillisecondClock& clock;
    BeatClock beatClock;
    TempoHistogram histogram;
    OnsetDetector onsetDetector;

private:
    std::mutex lock;
};

// The program's one pipeline, on the process-wide clock.
AnalysisPipeline& analysis();
int initAnalysis(int sampleRate);
int analyseBlock(const float* samples);
