// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The beat clock: beat period, the last/next/following beat times, the phase
// of the current beat, and a beat event whenever the next beat falls due.
// Every onset is correlated with a three-lobed beat template at the current
// period (BeatGridCorrelation.cpp); the result sets the two confidences and
// pulls the following beat 2 ms towards the onsets. Poor matches start a fine
// period search (+-0.5 BPM); the tempo histogram and the halve/double buttons
// start a wider one (+-2.5 BPM). A search tries one period per block.
//
// Threading: the block step (audio thread) owns every field. The manual
// operations come from the GUI thread under the pipeline's lock. The four
// published outputs are atomics, read by the GUI tick without a lock.
//
// Times are milliseconds of the 32-bit clock, held as doubles on a timeline
// that keeps counting when the 32-bit clock wraps (after ~49.7 days), so a
// long-running install keeps beating. Until the first wrap every time is the
// clock's plain value.

#include "analysis/Analysis.h"
#include "platform/MillisecondClock.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <cstdint>

class BeatClock : public Analysis {
public:
    static constexpr int kOnsetCapacity = 1024;
    static constexpr int kCorrelationBins = 2048;
    static constexpr double kShortestPeriodMs = 60000.0 / 180.0; // 333.33 ms
    static constexpr double kLongestPeriodMs = 2000.0;

    struct Entry {
        float strength;
        uint32_t time;
    };

    explicit BeatClock(const MillisecondClock& clock);

    bool init(int sampleRate, float bpm);
    bool process(uint32_t nowMs);
    void addOnset(uint32_t timeMs, float strength);
    void retarget(int periodMs);
    void startSearch(int periodMs);
    void halveTempo();
    void doubleTempo();
    // Half a period earlier for the beat after next; a press that would put
    // it within a quarter period of the next beat is ignored.
    void nudgeEarlier();
    void nudgeLater();
    void setLocked(bool v) { locked = v; }

    // Correlates the onset list with the beat template at periodMs; drops
    // onsets older than 32 periods before the last beat.
    void correlate(float* normalisedScore, float* phaseAgreement, float* rawScore, double* bestOffset,
                   double periodMs);

    // Published outputs.
    std::atomic<float> bpm{0.0f};
    std::atomic<float> phase{0.0f};
    std::atomic<float> correlationConfidence{0.0f};
    std::atomic<float> phaseConfidence{0.0f};

    // Clock and search state, owned by the block step.
    double periodMs = 0.0;
    double lastBeatMs = 0.0;
    double nextBeatMs = 0.0;
    double followingBeatMs = 0.0;
    bool beatDue = false;
    boost::circular_buffer<Entry> onsets;
    bool locked = false;
    bool searching = false;
    double searchPeriodMs = 0.0;
    double searchLowMs = 0.0;
    double searchHighMs = 0.0;
    double searchBestPeriodMs = 0.0;
    float searchBestScore = 0.0f;
    double searchBestOffset = 0.0;

    // Correlation working arrays, rebuilt on every call.
    float phaseHistogram[kCorrelationBins] = {};
    float beatTemplate[kCorrelationBins] = {};

private:
    // Sweeps from the short end of the window around aroundBpm, 0.05 BPM a block.
    void beginSearch(double aroundBpm, double halfWidthBpm);

    // Position of a 32-bit clock reading on the continuous timeline: the value
    // nearest the latest block time.
    double timelineOf(uint32_t t) const { return timelineMs + double(int32_t(t - timelineLow)); }
    void anchorTimeline(uint32_t now);

    const MillisecondClock& clock;
    double timelineMs = 0.0;
    uint32_t timelineLow = 0;
};
