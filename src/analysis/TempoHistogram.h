// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tempo histogram: keeps the onsets of the last ten seconds and, whenever
// that set changes, histograms the tempi implied by every pair of onsets
// (30..180 BPM), takes the peak as the tempo of the moment, and feeds it to a
// tracker of one leader and five challengers. When the tracked tempo has been
// steady and away from the beat clock's for a second it asks the clock to
// search around it. The tracker survives init on purpose: the tempo found in
// one run carries into the next.

#include "analysis/Analysis.h"
#include "analysis/OnsetEvent.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstdint>

class BeatClock;

class TempoHistogram : public Analysis {
public:
    static constexpr unsigned kOnsetCapacity = 256;
    static constexpr uint32_t kWindowMs = 10000;
    static constexpr int kBins = 256;
    static constexpr int kCandidates = 5;

    explicit TempoHistogram(BeatClock& clock);

    void init();
    void process(uint32_t nowMs);
    void addOnset(uint32_t timeMs, float strength);
    // One tracker step with the histogram's estimate of the moment.
    void track(float estimate);

    // Called with every onset that enters the histogram, from whichever thread
    // adds it. For tools and tests that record what the analysis was fed.
    using OnsetObserver = void (*)(void* context, uint32_t timeMs, float strength);
    void setOnsetObserver(OnsetObserver observer, void* context)
    {
        onsetObserver = observer;
        observerContext = context;
    }

    // Published outputs.
    std::atomic<float> tempo{0.0f};
    std::atomic<float> histogramConfidence{0.0f};

    boost::circular_buffer<OnsetEvent> onsets;
    unsigned lastCount = 0;
    float histogram[kBins] = {};

    // Tracker: never reset by init.
    float bestTempo = 0.0f;
    int bestScore = 0;
    float candidateTempo[kCandidates] = {};
    int candidateScore[kCandidates] = {};
    uint32_t stableMs = 0;
    float previousTempo = 0.0f;
    uint32_t previousTimeMs = 0;

private:
    void rebuildHistogram();
    void votePair(float dt, float w);
    float findPeak(); // returns the estimate; normalises and sets the confidence
    void decideRetarget(uint32_t nowMs);

    BeatClock& beatClock;
    OnsetObserver onsetObserver = nullptr;
    void* observerContext = nullptr;
};
