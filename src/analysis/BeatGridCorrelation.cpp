// SPDX-License-Identifier: GPL-3.0-or-later
// How well the beat clock's recent onsets fit a beat grid of a trial period
// starting at the last beat, and where within the beat they cluster.
//
// Onsets are folded into one beat-long histogram of 4-ms bins (entered twice,
// one period apart, so a template one period long can slide across the beat
// boundary), then a three-lobed template (beat, half beat, next beat) slides
// over the start positions within a quarter period of the grid.

#include "analysis/BeatClock.h"

#include <algorithm>
#include <cmath>

namespace {

// Adds weight to a bin, ignoring positions past the end of the histogram.
inline void addToBin(float* bins, int index, double weight)
{
    if (index < BeatClock::kCorrelationBins)
        bins[index] += weight;
}

// score[j] = sum_i tmpl[i] * hist[j + i] and tot[j] = sum_i hist[j + i], each
// accumulated in ascending i for every start j in [from, to). The loop runs
// across start positions, not across one sum, so every sum keeps its order.
void slide(const float* tmpl, const float* hist, int m, int from, int to, float* score, float* tot)
{
    for (int j = from; j < to; ++j) {
        score[j] = 0.0f;
        tot[j] = 0.0f;
    }
    for (int i = 0; i < m; ++i) {
        const float t = tmpl[i];
        const float* h = hist + i;
        for (int j = from; j < to; ++j) {
            score[j] += t * h[j];
            tot[j] += h[j];
        }
    }
}

} // namespace

void BeatClock::correlate(float* normalisedScore, float* phaseAgreement, float* rawScore, double* bestOffset,
                              double trialMs)
{
    const double q = trialMs * 0.25; // period in bins

    std::fill(std::begin(phaseHistogram), std::end(phaseHistogram), 0.0f);
    std::fill(std::begin(beatTemplate), std::end(beatTemplate), 0.0f);

    // Keep the onsets of the last 32 periods before the last beat.
    while (!onsets.empty() && timelineOf(onsets.front().time) < lastBeatMs - 32 * trialMs)
        onsets.pop_front();

    for (const Entry& e : onsets) {
        double t = timelineOf(e.time);
        while (t < lastBeatMs)
            t = t + trialMs;
        const double u = std::fmod(t - lastBeatMs, trialMs) * 0.25;
        // u >= 0, so truncation is floor.
        const int lo = int(u);
        const int hi = lo + (u > double(lo));
        const double frac = u - double(lo);
        addToBin(phaseHistogram, lo, (1 - frac) * e.strength);
        addToBin(phaseHistogram, int(lo + q), (1 - frac) * e.strength);
        if (hi != lo) {
            addToBin(phaseHistogram, hi, frac * e.strength);
            addToBin(phaseHistogram, int(hi + q), frac * e.strength);
        }
    }

    float mx = 0;
    for (float v : phaseHistogram)
        if (v > mx)
            mx = v;
    if (mx > 0)
        for (float& v : phaseHistogram)
            v = v / mx;

    const float qf = float(q);
    const int m = int(std::ceil(qf)); // bins per period
    const int n = m / 4;              // a quarter period
    for (int i = 0; i < n; ++i) {
        const float arg = float(4 * i) / qf;
        const float c = float(std::cos(double(arg)));
        const float w = (1.0f / (1.81f - 1.8f * c)) / 100.0f;
        beatTemplate[i] = w;
        beatTemplate[m - i] = w;
        beatTemplate[m / 2 + i] = w;
        beatTemplate[m / 2 - i] = w;
    }

    // Template starts within a quarter period of the grid, on either side.
    float score[kCorrelationBins];
    float tot[kCorrelationBins];
    const int early = std::min(n, m);
    const int lateFrom = std::max(early, m - n + 1);
    slide(beatTemplate, phaseHistogram, m, 0, early, score, tot);
    slide(beatTemplate, phaseHistogram, m, lateFrom, m, score, tot);

    float best = 0, bestTot = 0;
    int bestIdx = 0;
    for (int j = 0; j < m; ++j) {
        if (!(j < n || j > m - n))
            continue;
        if (score[j] > best) {
            best = score[j];
            bestIdx = j;
            bestTot = tot[j];
        }
    }

    if (bestTot > 0)
        *normalisedScore = best / bestTot;
    *rawScore = best;
    *bestOffset = bestIdx;
    float f = float(std::fmod(4.0 * bestIdx, trialMs));
    if (f > trialMs / 2)
        f = float(f - trialMs);
    *phaseAgreement = float(1 - std::fabs(f) / (trialMs / 2));
}
