// SPDX-License-Identifier: GPL-3.0-or-later
// Running autocorrelation tempo estimate; see TempoEstimator.h for the idea.

#include "analysis/TempoEstimator.h"

#include "analysis/TuneDev.h"
#include <algorithm>
#include <cmath>

namespace {
// Memory of the autocorrelation: long enough to average over a few bars,
// short enough that a new tempo owns it within about eight seconds.
const double kMemorySeconds = double(tuneDev("kMemorySeconds", 4.0));
// Memory of the running mean removed before correlating.
const double kMeanSeconds = double(tuneDev("kCentreSeconds", 2.0));
// Centre and width (octaves) of the tempo prior.
const double kPriorBpm = double(tuneDev("kPriorBpm", 120.0));
const double kPriorOctaves = double(tuneDev("kPriorOctaves", 0.9));
// Comb multiples read per candidate.
const int kHarmonics = int(tuneDev("kHarmonics", 4));
const double kHarmonicDecay = tuneDev("kHarmonicDecay", 0.0);
// Candidate spacing, in frames.
const double kStep = double(tuneDev("kStep", 0.25));
// The estimate follows its own peak within this relative distance...
const double kFollowWidth = double(tuneDev("kFollowWidth", 0.06));
// ...and jumps to another peak only when it scores this much more...
const double kJumpMargin = double(tuneDev("kJumpMargin", 1.15));
// ...for this long (seconds).
const double kJumpHoldSeconds = double(tuneDev("kJumpHoldSeconds", 1.0));
// First estimate after this much history (seconds).
const double kFirstEstimateSeconds = double(tuneDev("kFirstEstimateSeconds", 1.2));
} // namespace

bool TempoEstimator::init(double frameRate)
{
    if (!(frameRate > 0))
        return false;
    fps = frameRate;
    maxLag = int(std::ceil(kHarmonics * fps * 60.0 / kSlowestBpm)) + 2;
    size_t size = 1;
    while (size < size_t(maxLag) + 1)
        size *= 2;
    ring.assign(size, 0.0f);
    mask = size - 1;
    head = 0;
    acf.assign(size_t(maxLag) + 1, 0.0f);
    weight.assign(size_t(maxLag) + 1, 0.0f);
    normalised.assign(size_t(maxLag) + 1, 0.0f);
    decay = float(std::exp(-1.0 / (kMemorySeconds * fps)));
    framesSeen = 0;
    period = 0.0;
    factor = 1.0;
    currentClarity = 0.0f;
    frozen = false;
    challenger = 0.0;
    challengerFrames = 0;
    mean = 0.0f;
    lastUpdate = 0;
    return true;
}

void TempoEstimator::addFrame(float strength)
{
    const float meanDecay = float(std::exp(-1.0 / (kMeanSeconds * fps)));
    mean = meanDecay * mean + (1.0f - meanDecay) * strength;
    const float x = strength - mean;
    head = (head + 1) & mask;
    ring[head] = x;
    ++framesSeen;
    const int lags = int(std::min<long>(maxLag, framesSeen - 1));
    for (int lag = 0; lag <= lags; ++lag) {
        acf[size_t(lag)] = decay * acf[size_t(lag)] + x * ring[(head - size_t(lag)) & mask];
        weight[size_t(lag)] = decay * weight[size_t(lag)] + 1.0f;
    }
    for (int lag = lags + 1; lag <= maxLag; ++lag) {
        acf[size_t(lag)] *= decay;
        weight[size_t(lag)] *= decay;
    }
}

double TempoEstimator::interpolated(double lag) const
{
    const int i = int(lag);
    if (i < 0 || i + 1 > maxLag)
        return 0.0;
    const double f = lag - i;
    return (1.0 - f) * normalised[size_t(i)] + f * normalised[size_t(i) + 1];
}

double TempoEstimator::score(double lag) const
{
    double sum = 0.0;
    double used = 0;
    for (int k = 1; k <= kHarmonics; ++k) {
        const double at = k * lag;
        // A multiple counts once it has half a second of products behind it.
        if (at + 1 > maxLag || double(framesSeen) < at + 0.5 * fps)
            break;
        const double w = std::pow(double(k), -kHarmonicDecay);
        sum += w * interpolated(at);
        used += w;
    }
    return used > 0 ? sum / used : 0.0;
}

double TempoEstimator::prior(double periodFrames) const
{
    const double bpm = 60.0 * fps / periodFrames;
    const double octaves = std::log2(bpm / kPriorBpm) / kPriorOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

void TempoEstimator::update()
{
    const long elapsed = framesSeen - lastUpdate;
    lastUpdate = framesSeen;
    if (double(framesSeen) < kFirstEstimateSeconds * fps) {
        currentClarity = 0.0f;
        return;
    }
    const float zero = weight[0] > 0 ? acf[0] / weight[0] : 0.0f;
    if (!(zero > 1e-12f)) {
        currentClarity = 0.0f;
        return;
    }
    for (int lag = 0; lag <= maxLag; ++lag)
        normalised[size_t(lag)] = weight[size_t(lag)] > 0 ? acf[size_t(lag)] / weight[size_t(lag)] / zero : 0.0f;

    if (frozen && period > 0) {
        currentClarity = float(score(period));
        return;
    }

    // Best candidate over the whole range, and best near the current estimate.
    const double shortest = 60.0 * fps / kFastestBpm;
    const double longest = 60.0 * fps / kSlowestBpm;
    double bestLag = 0, bestScore = -1e30, nearLag = 0, nearScore = -1e30;
    for (double lag = shortest; lag <= longest; lag += kStep) {
        const double s = score(lag) * prior(lag);
        if (s > bestScore) {
            bestScore = s;
            bestLag = lag;
        }
        if (period > 0 && std::abs(lag / period - 1.0) <= kFollowWidth && s > nearScore) {
            nearScore = s;
            nearLag = lag;
        }
    }
    auto refine = [&](double lag) {
        const double a = score(lag - kStep) * prior(lag - kStep);
        const double b = score(lag) * prior(lag);
        const double c = score(lag + kStep) * prior(lag + kStep);
        const double d = a - 2 * b + c;
        if (d < 0) {
            const double shift = 0.5 * (a - c) / d;
            if (std::abs(shift) <= 1.0)
                return lag + shift * kStep;
        }
        return lag;
    };

    if (period <= 0) {
        period = refine(bestLag);
    } else if (std::abs(bestLag / period - 1.0) > kFollowWidth && bestScore > kJumpMargin * nearScore) {
        // A rival peak: take it once it has won for long enough.
        if (challenger > 0 && std::abs(bestLag / challenger - 1.0) <= kFollowWidth)
            challengerFrames += elapsed;
        else
            challengerFrames = 0;
        challenger = bestLag;
        if (double(challengerFrames) >= kJumpHoldSeconds * fps) {
            period = refine(bestLag);
            challengerFrames = 0;
            challenger = 0;
        } else {
            period = refine(nearLag);
        }
    } else {
        challengerFrames = 0;
        challenger = 0;
        period = refine(nearLag > 0 ? nearLag : bestLag);
    }
    currentClarity = float(score(period));
}

void TempoEstimator::scaleFactor(double by)
{
    factor = std::clamp(factor * by, 0.25, 4.0);
}

void TempoEstimator::adopt(double periodFrames)
{
    if (periodFrames > 0)
        period = periodFrames / factor;
    challenger = 0;
    challengerFrames = 0;
}
