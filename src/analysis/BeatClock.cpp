// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/BeatClock.h"

#include <cmath>

BeatClock::BeatClock(const MillisecondClock& clock_) : onsets(kOnsetCapacity), clock(clock_)
{
}

void BeatClock::anchorTimeline(uint32_t now)
{
    timelineMs = double(now);
    timelineLow = now;
}

bool BeatClock::init(int rate, float startBpm)
{
    sampleRate = rate;
    blockSize = kBlockSize;

    bpm.store(startBpm, std::memory_order_relaxed);
    periodMs = 60000 / startBpm;

    searchPeriodMs = periodMs;
    const double b = 60000 / periodMs;
    searchHighMs = 60000 / (b - 5);
    searchLowMs = 60000 / (b + 5);
    searching = false;
    searchBestPeriodMs = 0;
    searchBestScore = 0;

    lastBeatMs = 0;
    const uint32_t now = clock.nowMs();
    anchorTimeline(now);
    nextBeatMs = timelineMs + periodMs;
    followingBeatMs = timelineMs + 2 * periodMs;
    beatDue = false;

    correlationConfidence.store(0.0f, std::memory_order_relaxed);
    phaseConfidence.store(0.0f, std::memory_order_relaxed);
    onsets.clear();
    return true;
}

bool BeatClock::process(uint32_t nowMs)
{
    timelineMs = timelineOf(nowMs);
    timelineLow = nowMs;
    const double now = timelineMs;

    // A. Search control.
    bool step = searching;
    if (!searching && !locked && correlationConfidence.load(std::memory_order_relaxed) <= 0.2) {
        // The first trial is the lower bound the previous search (or init)
        // left behind, taken before the window is recomputed around the tempo.
        const double firstTrial = searchLowMs;
        beginSearch(60000 / periodMs, 0.5);
        searchPeriodMs = firstTrial;
        step = true;
    }
    if (step) {
        float score = 0, agreement, raw;
        double offset;
        correlate(&score, &agreement, &raw, &offset, searchPeriodMs);
        if (score > searchBestScore) {
            searchBestScore = score;
            searchBestPeriodMs = searchPeriodMs;
            searchBestOffset = offset;
        }
        searchPeriodMs = 60000 / (60000 / searchPeriodMs - 0.05);
        if (searchPeriodMs > searchHighMs) {
            searching = false;
            if (searchBestPeriodMs > 0 && searchBestScore > correlationConfidence.load(std::memory_order_relaxed)) {
                periodMs = searchBestPeriodMs;
                correlationConfidence.store(searchBestScore, std::memory_order_relaxed);
                double g = std::fmod(4 * searchBestOffset, searchBestPeriodMs);
                if (g > searchBestPeriodMs / 2)
                    g = g - searchBestPeriodMs;
                // The next beat keeps its time; the new grid starts after it.
                followingBeatMs = nextBeatMs + searchBestPeriodMs + g;
            }
        }
    }

    // B. Beat check: at most one beat per block.
    beatDue = false;
    if (nextBeatMs > 0 && now >= nextBeatMs) {
        lastBeatMs = nextBeatMs;
        nextBeatMs = followingBeatMs;
        followingBeatMs = followingBeatMs + periodMs;
        phase.store(1.0f, std::memory_order_relaxed);
        beatDue = true;
        return true;
    }
    double e = now - lastBeatMs;
    if (e < 1)
        e = 1;
    phase.store(float(1 - e / (nextBeatMs - lastBeatMs)), std::memory_order_relaxed);
    return false;
}

void BeatClock::addOnset(uint32_t timeMs, float strength)
{
    if (periodMs == 0) // never initialised
        return;
    onsets.push_back(Entry{strength, timeMs});

    float confidence = correlationConfidence.load(std::memory_order_relaxed);
    float agreement, raw;
    double offset;
    correlate(&confidence, &agreement, &raw, &offset, periodMs);
    correlationConfidence.store(confidence, std::memory_order_relaxed);
    phaseConfidence.store(agreement, std::memory_order_relaxed);

    // Offset of the onsets' best alignment from our grid, positive when late.
    double g = std::fmod(4 * offset, periodMs);
    if (g > periodMs / 2)
        g = g - periodMs;
    // No dead band: every onset pulls, unless it sits exactly 10 ms late.
    if (g > 10)
        followingBeatMs = followingBeatMs + 2;
    else if (g < 10)
        followingBeatMs = followingBeatMs - 2;

    bpm.store(float(60000 / periodMs), std::memory_order_relaxed);
}

void BeatClock::retarget(int targetMs)
{
    if (locked)
        return;
    if (searching && searchLowMs <= targetMs && targetMs <= searchHighMs)
        return;
    startSearch(targetMs);
}

void BeatClock::beginSearch(double aroundBpm, double halfWidthBpm)
{
    searchHighMs = 60000 / (aroundBpm - halfWidthBpm);
    if (searchHighMs > kLongestPeriodMs)
        searchHighMs = kLongestPeriodMs;
    searchLowMs = 60000 / (aroundBpm + halfWidthBpm);
    if (searchLowMs < kShortestPeriodMs)
        searchLowMs = kShortestPeriodMs;
    searchPeriodMs = searchLowMs;
    searching = true;
    searchBestScore = 0;
    searchBestPeriodMs = 0;
}

void BeatClock::startSearch(int aroundMs)
{
    beginSearch(60000.0 / aroundMs, 2.5);
}

void BeatClock::halveTempo()
{
    if (periodMs == 0)
        return;
    double p = 2 * periodMs;
    while (60000 / p < 30)
        p = p * 0.5;
    periodMs = p;
    startSearch(int(p));
}

void BeatClock::doubleTempo()
{
    if (periodMs == 0)
        return;
    double p = 0.5 * periodMs;
    while (60000 / p > 180)
        p = p * 2;
    periodMs = p;
    startSearch(int(p));
}

void BeatClock::nudgeEarlier()
{
    // One press a beat moves the beat after next half a period earlier, as
    // always. A second press before the next beat would put it on (or right
    // next to) the next beat, which would then fire again in the block after,
    // a beat nobody asked for: such a press is ignored. The quarter period
    // leaves room for the onsets' 2 ms pulls that may have come before.
    const double nudged = followingBeatMs - 0.5 * periodMs;
    if (nudged >= nextBeatMs + 0.25 * periodMs)
        followingBeatMs = nudged;
}

void BeatClock::nudgeLater()
{
    followingBeatMs = followingBeatMs + 0.5 * periodMs;
}
