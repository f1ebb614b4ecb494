// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/TempoHistogram.h"

#include "analysis/BeatClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

TempoHistogram::TempoHistogram(BeatClock& clock) : beatClock(clock)
{
}

void TempoHistogram::init()
{
    tempo.store(120.0f, std::memory_order_relaxed);
    histogramConfidence.store(0.0f, std::memory_order_relaxed);
    lastCount = 0;
    onsets.clear();
    onsets.set_capacity(kOnsetCapacity);
}

void TempoHistogram::addOnset(uint32_t timeMs, float strength)
{
    // Before the first init the list has no capacity and this drops the onset.
    onsets.push_back(OnsetEvent{timeMs, strength});
    if (onsetObserver)
        onsetObserver(observerContext, timeMs, strength);
    beatClock.addOnset(timeMs, strength);
}

void TempoHistogram::process(uint32_t nowMs)
{
    while (!onsets.empty() && uint32_t(nowMs - onsets.front().time) >= kWindowMs)
        onsets.pop_front();

    const unsigned n = unsigned(onsets.size());
    if (n == lastCount)
        return;
    lastCount = n;
    if (n < 2)
        return;

    rebuildHistogram();
    track(findPeak());
    tempo.store(bestTempo, std::memory_order_relaxed);
    decideRetarget(nowMs);
}

namespace {
// Four lanes of single precision; division is correctly rounded in each lane,
// so the quotients are bit for bit those of scalar code.
typedef float Float4 __attribute__((vector_size(16)));
} // namespace

// The interval dt read as k = 1..63 beats votes for 60000 k / dt, split between
// the two neighbouring integer bins. The quotients for four k are computed at
// once; the votes are still added one by one in ascending k, so every bin sums
// in the same order as a plain loop would.
void TempoHistogram::votePair(float dt, float w)
{
    const Float4 dts = {dt, dt, dt, dt};
    for (int k0 = 1; k0 < 64; k0 += 4) {
        const Float4 ks = {float(k0), float(k0 + 1), float(k0 + 2), float(k0 + 3)};
        const Float4 d = dts / ks;
        const Float4 bpms = 60000.0f / d;
        for (int lane = 0; lane < 4 && k0 + lane < 64; ++lane) {
            const float bpm = bpms[lane];
            if (bpm < 30)
                continue;
            if (bpm > 180)
                return; // larger k only give larger tempi
            // bpm is positive here, so truncation is floor (and no libm call).
            const int lo = int(bpm);
            const int hi = lo + (bpm > float(lo));
            const float frac = bpm - float(lo);
            if (lo == hi) {
                histogram[lo] += w;
            } else {
                histogram[lo] += w * (1 - frac);
                histogram[hi] += frac * w;
            }
        }
    }
}

void TempoHistogram::rebuildHistogram()
{
    std::fill(std::begin(histogram), std::end(histogram), 0.0f);
    const OnsetEvent* list = onsets.linearize(); // in place, no allocation
    const size_t n = onsets.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (list[i].time == list[j].time)
                continue;
            const float w = (list[j].strength + list[i].strength) * 0.5f;
            // Unsigned difference: a pair in reverse time order is huge and votes for nothing.
            const float dt = float(uint32_t(list[j].time - list[i].time));
            votePair(dt, w);
        }
    }
}

float TempoHistogram::findPeak()
{
    float max = 0, sum = 0;
    unsigned count = 0;
    float estimate = tempo.load(std::memory_order_relaxed);
    for (int b = 0; b < kBins; ++b) {
        if (histogram[b] > max) {
            max = histogram[b];
            estimate = float(b);
        }
        if (histogram[b] > 0) {
            sum += histogram[b];
            ++count;
        }
    }

    float confidence = 0;
    if (count > 0) {
        const float mean = sum / float(count);
        if (max > mean) {
            for (float& v : histogram) {
                const float above = v - mean;
                v = above > 0 ? above / (max - mean) : 0.0f;
            }
            float total = 0;
            for (int b = 30; b < 180; ++b)
                total += histogram[b];
            const float avg = total / 150;
            const float c = (1 - avg) - 0.7f;
            const float scaled = 3.4f * c;
            confidence = scaled >= 1 ? 1.0f : (c > 0 ? scaled : 0.0f);
        }
    }
    histogramConfidence.store(confidence, std::memory_order_relaxed);
    return estimate;
}

void TempoHistogram::track(float t)
{
    auto decayAll = [this] {
        for (int& s : candidateScore)
            s = std::max(s - 1, 0);
    };
    if (std::fabs(t - bestTempo) < 3) {
        bestTempo = (bestTempo + t) * 0.5f;
        bestScore = std::min(bestScore + 1, 20);
        decayAll();
        return;
    }
    if (std::fabs(2 * t - bestTempo) < 3 || std::fabs(0.5f * t - bestTempo) < 3) {
        // Half or double the leader confirms it without moving it.
        bestScore = std::min(bestScore + 1, 20);
        decayAll();
        return;
    }
    int sel = -1;
    for (int s = 0; s < kCandidates; ++s) {
        if (std::fabs(t - candidateTempo[s]) < 3) {
            candidateTempo[s] = (candidateTempo[s] + t) * 0.5f;
            candidateScore[s] = std::min(candidateScore[s] + 1, 20);
            sel = s;
        } else {
            candidateScore[s] = std::max(candidateScore[s] - 1, 0);
        }
    }
    if (sel < 0) {
        for (int s = 0; s < kCandidates && sel < 0; ++s)
            if (candidateScore[s] == 0)
                sel = s;
        if (sel < 0)
            return;
        candidateTempo[sel] = t;
    }
    // Equal scores promote the challenger.
    if (candidateScore[sel] >= bestScore) {
        std::swap(bestTempo, candidateTempo[sel]);
        std::swap(bestScore, candidateScore[sel]);
    }
}

void TempoHistogram::decideRetarget(uint32_t nowMs)
{
    const float current = tempo.load(std::memory_order_relaxed);
    if (std::fabs(current - previousTempo) > 2) {
        stableMs = 0;
    } else if (std::fabs(current - beatClock.bpm.load(std::memory_order_relaxed)) > 2) {
        stableMs = stableMs + uint32_t(nowMs - previousTimeMs);
        if (stableMs >= 1000) {
            beatClock.retarget(int(60000.0f / current));
            stableMs = 0;
        }
    }
    previousTempo = current;
    previousTimeMs = nowMs;
}
