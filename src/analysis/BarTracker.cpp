// SPDX-License-Identifier: GPL-3.0-or-later
// Beat counting, the per-position evidence for beat 1 and the press of bar 1;
// see BarTracker.h for the idea.

#include "analysis/BarTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// Beats of music compared on either side of a beat for the change cues.
constexpr int kSpan = 2;
// Weights of the cues, each in units of its own recent mean.
constexpr double kLowWeight = 1.0;
constexpr double kChromaWeight = 1.0;
constexpr double kSpectrumWeight = 1.0;
// Evidence kept per beat: about six bars of 4 to halve it.
constexpr double kEvidenceDecay = 0.97;
// Memory of the cues' means, per beat.
constexpr double kMeanDecay = 0.95;
// A rival position must lead ours by this factor for this many scored beats
// running; before this many bars of evidence the lead alone decides.
constexpr double kSwitchMargin = 1.2;
constexpr int kSwitchVotes = 4;
constexpr int kYoungBars = 2;
// An interval this far from the period is a jump of the beat grid; the
// evidence of the old grid then keeps this share.
constexpr double kOddInterval = 0.3;
constexpr double kJumpKeeps = 0.3;
// Half-width of the window around a beat in which its low onset is sought:
// this many ms, at most this share of the period.
constexpr double kOnsetWindowMs = 60.0;
constexpr double kOnsetWindowShare = 0.2;
} // namespace

bool BarTracker::init(int sampleRate, int beatsPerBar, bool estimate)
{
    n = std::clamp(beatsPerBar, 1, kMaxBeatsPerBar);
    estimating = estimate && n > 1;
    manual = false;
    clockStarted = false;
    timelineMs = 0.0;
    timelineLow = 0;
    std::fill(std::begin(recentMs), std::end(recentMs), 0.0);
    beatsSeen = 0;
    periodMs = 0.0;
    oddIntervals = 0;
    std::fill(std::begin(evidence), std::end(evidence), 0.0);
    lowMean = chromaMean = spectrumMean = meanWeight = 0.0;
    first = 0;
    votes = 0;
    scored = 0;
    position = 0;
    barCount = 0;
    sure = 0.0f;
    if (!estimating) {
        features.release();
        return true;
    }
    return features.init(sampleRate);
}

void BarTracker::release()
{
    features.release();
}

void BarTracker::process(const float* block, uint32_t nowMs)
{
    if (!clockStarted) {
        clockStarted = true;
        timelineMs = double(nowMs);
    } else {
        timelineMs += double(int32_t(nowMs - timelineLow));
    }
    timelineLow = nowMs;
    if (estimating && block)
        features.process(block);
}

double BarTracker::sampleOf(double ms) const
{
    return double(features.samplesDone()) - (timelineMs - ms) * features.sampleRate() / 1000.0;
}

void BarTracker::beat(double atMs)
{
    if (n <= 1)
        return;
    const uint64_t k = beatsSeen++;
    recentMs[k % kRecent] = atMs;
    if (k > 0) {
        const double interval = atMs - beatMs(k - 1);
        if (periodMs <= 0.0) {
            periodMs = interval;
        } else if (std::abs(interval / periodMs - 1.0) <= kOddInterval) {
            periodMs += 0.2 * (interval - periodMs);
            oddIntervals = 0;
        } else {
            // The grid jumped (or the tempo changed): what was heard on the
            // old grid says little about the new one.
            for (double& e : evidence)
                e *= kJumpKeeps;
            scored = 0;
            votes = 0;
            if (++oddIntervals >= 3) {
                periodMs = interval;
                oddIntervals = 0;
            }
        }
    }
    if (estimating && !manual && k >= uint64_t(2 * kSpan)) {
        score(k - kSpan);
        decide();
    }
    label();
}

void BarTracker::change(double before, double at, double after, double& chroma, double& spectrum) const
{
    float a[BarFeatures::kChroma], b[BarFeatures::kChroma];
    chroma = 0.0;
    if (features.meanChroma(before, at, a) && features.meanChroma(at, after, b)) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = 0; i < BarFeatures::kChroma; ++i) {
            ab += double(a[i]) * b[i];
            aa += double(a[i]) * a[i];
            bb += double(b[i]) * b[i];
        }
        chroma = aa > 0.0 && bb > 0.0 ? 1.0 - ab / std::sqrt(aa * bb) : 0.0;
    }
    float p[BarFeatures::kMaxBands], q[BarFeatures::kMaxBands];
    spectrum = 0.0;
    if (features.meanBands(before, at, p) && features.meanBands(at, after, q)) {
        for (int i = 0; i < features.bandCount(); ++i)
            spectrum += std::abs(double(q[i]) - p[i]);
        spectrum /= features.bandCount();
    }
}

void BarTracker::score(uint64_t j)
{
    const double at = sampleOf(beatMs(j));
    const double before = sampleOf(beatMs(j - kSpan));
    const double after = sampleOf(beatMs(j + kSpan));
    const double window =
        std::min(kOnsetWindowMs, kOnsetWindowShare * periodMs) * features.sampleRate() / 1000.0;
    const double oldest = double(features.samplesDone()) - double(features.reach());
    if (before < oldest || after <= at || at <= before)
        return;

    const double low = features.lowOnsetPeak(at - window, at + window);
    double chromaChange = 0.0, spectrumChange = 0.0;
    change(before, at, after, chromaChange, spectrumChange);
    meanWeight = kMeanDecay * meanWeight + (1.0 - kMeanDecay);
    lowMean = kMeanDecay * lowMean + (1.0 - kMeanDecay) * low;
    chromaMean = kMeanDecay * chromaMean + (1.0 - kMeanDecay) * chromaChange;
    spectrumMean = kMeanDecay * spectrumMean + (1.0 - kMeanDecay) * spectrumChange;
    auto relative = [this](double x, double mean) {
        mean /= meanWeight;
        return mean > 1e-9 ? x / mean : 0.0;
    };
    const double s = kLowWeight * relative(low, lowMean) + kChromaWeight * relative(chromaChange, chromaMean) +
                     kSpectrumWeight * relative(spectrumChange, spectrumMean);
    for (int r = 0; r < n; ++r)
        evidence[r] *= kEvidenceDecay;
    evidence[j % uint64_t(n)] += s;
    ++scored;
}

void BarTracker::decide()
{
    if (scored == 0)
        return;
    int best = 0;
    for (int r = 1; r < n; ++r)
        if (evidence[r] > evidence[best])
            best = r;
    if (best != first) {
        const bool young = scored < kYoungBars * n;
        if (young || evidence[best] > kSwitchMargin * evidence[first]) {
            if (young || ++votes >= kSwitchVotes) {
                first = best;
                votes = 0;
            }
        } else {
            votes = 0;
        }
    } else {
        votes = 0;
    }
    double rival = 0.0;
    for (int r = 0; r < n; ++r)
        if (r != first)
            rival = std::max(rival, evidence[r]);
    sure = evidence[first] > 0.0 ? float(std::clamp(1.0 - rival / evidence[first], 0.0, 1.0)) : 0.0f;
}

void BarTracker::label()
{
    const uint64_t k = beatsSeen - 1;
    position = int((k + uint64_t(n) - uint64_t(first)) % uint64_t(n)) + 1;
    if (position == 1)
        ++barCount;
}

void BarTracker::barOne(uint32_t pressMs)
{
    if (n <= 1)
        return;
    const double press = clockStarted ? timelineOf(pressMs) : double(pressMs);
    manual = true;
    sure = 1.0f;
    votes = 0;
    if (beatsSeen == 0) {
        first = 0;
        return;
    }
    // The nearest of the last two beats and the one expected next.
    const uint64_t latest = beatsSeen - 1;
    uint64_t chosen = latest;
    double distance = std::abs(press - beatMs(latest));
    if (latest > 0 && std::abs(press - beatMs(latest - 1)) < distance) {
        chosen = latest - 1;
        distance = std::abs(press - beatMs(latest - 1));
    }
    if (periodMs > 0.0 && std::abs(press - (beatMs(latest) + periodMs)) < distance)
        chosen = latest + 1;
    first = int(chosen % uint64_t(n));
    if (chosen <= latest) {
        // The bar now begins at a beat already announced: the latest beat's
        // place changes at once, and a new bar has begun.
        const int now = int((latest + uint64_t(n) - uint64_t(first)) % uint64_t(n)) + 1;
        if (now != position) {
            position = now;
            ++barCount;
        }
    }
}
