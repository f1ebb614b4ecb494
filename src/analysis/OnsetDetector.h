// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The onset front end: for each 1024-sample block it measures the raw and the
// high-passed level, runs the block through the 3000 Hz high-pass FIR, and
// finds onsets in the filtered signal with an adaptive threshold that jumps
// to 1.5x the local peak after each onset and then falls linearly. Every
// onset goes at once to the tempo histogram (which passes it to the clock).
//
// The threshold and its decay step live for the whole program run, not for
// one init/release cycle.
//
// A non-finite sample (a broken driver or file) is analysed as silence: the
// level windows' running sums are never recomputed, so one NaN let through
// would stay in the level meter until the next init. A finite sample beyond
// full scale is analysed as full scale: the threshold jumps to 1.5 times the
// peak and falls by 1 in half a second, so one sample of 1000 would keep it
// above every real onset for hours. Blocks within +-1 are analysed as they
// come. After a failed init, blocks are skipped.

#include "analysis/Analysis.h"
#include "analysis/RunningWindow.h"

#include <cstdint>
#include <memory>

class TempoHistogram;
class FIR;

class OnsetDetector : public Analysis {
public:
    explicit OnsetDetector(TempoHistogram& histogram);
    ~OnsetDetector() override;

    bool init(int sampleRate);
    void process(const float* samples, uint32_t nowMs);
    void release();

    // Means of the level windows for the plot; 0 while released.
    float blockLevelMean() const { return blockLevel ? blockLevel->mean() : 0.0f; }
    float filteredLevelMean() const { return filteredLevel ? filteredLevel->mean() : 0.0f; }

    std::unique_ptr<FIR> filter;
    std::unique_ptr<float[]> filteredBlock;
    std::unique_ptr<RunningWindow> blockLevel;
    std::unique_ptr<RunningWindow> filteredLevel;

    // Program-lifetime detector state.
    double onsetThreshold = 0.0;
    double thresholdDecay = 0.0;
    bool decayComputed = false;

private:
    // loudest: the largest magnitude in the filtered block.
    void detectOnsets(uint32_t nowMs, float loudest);

    TempoHistogram& histogram;
    // Where a block with non-finite samples is mended; made by init so the
    // audio thread never allocates.
    std::unique_ptr<float[]> cleanBlock;
};
