// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The level in front of the analysis: a gain in dB on the mono samples, set by
// the user, or steered by the automatic level.
//
// Why it exists: the onset detector only fires on a high-passed (above 3 kHz)
// peak that rises 0.1 above its threshold, an absolute level. Music mastered
// at normal levels often keeps its content above 3 kHz at a tenth of full
// scale or less, so it never fires and no tempo is ever found.
//
// What the automatic level steers to: the loud peaks of the high-passed band,
// held for 2 s and then followed down over seconds, are brought to 0.3, three times the 0.1 an onset
// needs, so the accents of the music cross the threshold with room left for
// the quieter hits of a bar. It is not higher because a peak's echo grows
// with it: after an onset the threshold jumps to 1.5x the peak and falls by
// 2 per second, so after a peak of 0.3 the next equal one counts 0.125 s
// later (eighth notes at 240 BPM), after a peak of 1 only 0.3 s later, and a
// hit half as loud 0.55 s later: the quieter hits between loud ones are lost.
// At the same time the band's floor, its level between the hits, is kept
// under 0.05, half of what would fire on its own.
// The gain never rises while the loud peaks stand less than 3x above the
// floor: that is noise (or a wash with no hits in it), and raising it would
// make onsets of it. Silence holds the gain where it is. The gain moves at
// most 6 dB per second, so a single hit never pumps it, within 0..+40 dB:
// the automatic level only raises, and stops where it would only lift the
// noise of a quiet input.
//
// The band is measured by the classic onset detector; with the enhanced
// tracker the automatic level holds the gain it starts with.
//
// Threads: the window calls setGainDb / setAuto (atomics) at any time; the
// block step calls process and follow; gainDb() may be read anywhere.
// Nothing here allocates or locks.

#include <atomic>

class InputGain {
public:
    static constexpr float kMinDb = -20.0f;
    static constexpr float kMaxDb = 40.0f;

    // The user's gain, clamped to kMinDb..kMaxDb. With the automatic level
    // on it is where the automatic level starts from.
    void setGainDb(float db);
    float manualGainDb() const { return manualDb.load(std::memory_order_relaxed); }
    void setAuto(bool on) { autoOn.store(on, std::memory_order_relaxed); }
    bool isAuto() const { return autoOn.load(std::memory_order_relaxed); }

    // Starts a run at the user's gain; only while no block step runs.
    void reset();
    // True when process would change the samples: a gain other than 0 dB or
    // the automatic level on. Otherwise the samples go to the analysis as
    // they are.
    bool active() const;
    // out = in x gain. A changed gain is ramped over the block, so the step
    // is no click for the high-pass to make an onset of.
    void process(const float* in, float* out, int n);
    // After the block's analysis: the largest magnitude of its high-passed
    // samples (after this gain), and the block's length in seconds. Steers
    // the gain when the automatic level is on.
    void follow(float bandLoudest, double blockSeconds);

    // The gain applied to the latest block.
    float gainDb() const { return currentDb.load(std::memory_order_relaxed); }

private:
    std::atomic<float> manualDb{0.0f};
    std::atomic<bool> autoOn{false};
    std::atomic<float> currentDb{0.0f};

    // Block-step state.
    float applied = 1.0f;      // linear gain at the end of the last block
    double autoDb = 0.0;       // the automatic level's gain
    bool wasAuto = false;
    double peak = 0.0;         // followed loud peaks of the band, before gain
    double holdLeft = 0.0;     // seconds the peak is held before it falls
    double floor = 0.0;        // followed floor of the band, before gain
    bool heard = false;        // any block above silence since reset
};
