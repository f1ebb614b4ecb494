// SPDX-License-Identifier: GPL-3.0-or-later
// Log-band spectral flux; see SpectralFlux.h for the idea. FFTW is linked
// directly: the forward real transform is planned once in init, executed per
// frame with no allocation.

#include "analysis/SpectralFlux.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

struct SpectralFlux::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
};

namespace {
// Log compression factor on a full-scale-normalised magnitude: the curve
// turns logarithmic around -80 dB, well below any music we track, so level
// changes of a mix shift the log but barely change its rises.
constexpr float kGamma = 1.0e4f;
constexpr double kLowestBandHz = 30.0;
constexpr double kBandsPerOctave = 4.0;
constexpr double kHighestHz = 16000.0;
} // namespace

SpectralFlux::SpectralFlux() = default;

SpectralFlux::~SpectralFlux()
{
    release();
}

bool SpectralFlux::init(int sampleRate)
{
    release();
    if (sampleRate < 8000 || sampleRate > 768000)
        return false;
    hopSize = kBlockSize;
    while (hopSize > 64 && double(sampleRate) / hopSize < 80.0)
        hopSize /= 2;
    windowSize = 4 * hopSize;
    frameRateHz = double(sampleRate) / hopSize;

    plan = new Plan;
    plan->in = fftwf_alloc_real(size_t(windowSize));
    plan->out = fftwf_alloc_complex(size_t(windowSize / 2 + 1));
    if (!plan->in || !plan->out) {
        release();
        return false;
    }
    plan->plan = fftwf_plan_dft_r2c_1d(windowSize, plan->in, plan->out, FFTW_ESTIMATE);
    if (!plan->plan) {
        release();
        return false;
    }

    history.assign(size_t(windowSize), 0.0f);
    framesSeen = 0;
    window.resize(size_t(windowSize));
    for (int i = 0; i < windowSize; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / windowSize));

    // Band edges in bins; every band holds at least one bin and bin 0 (DC) none.
    const double binHz = double(sampleRate) / windowSize;
    const int lastBin = windowSize / 2;
    const double top = std::min(kHighestHz, 0.5 * sampleRate);
    bandStart.clear();
    int start = std::max(1, int(std::lround(kLowestBandHz / binHz)));
    for (double edge = kLowestBandHz * std::pow(2.0, 1.0 / kBandsPerOctave); start < lastBin;
         edge *= std::pow(2.0, 1.0 / kBandsPerOctave)) {
        int end = std::min(lastBin, int(std::lround(std::min(edge, top) / binHz)));
        if (end <= start)
            continue;
        bandStart.push_back(start);
        start = end;
        if (edge >= top)
            break;
    }
    bandStart.push_back(start);
    const size_t bands = bandStart.size() - 1;
    lowBands = 0;
    while (lowBands < bands && bandStart[lowBands + 1] * binHz <= kLowTopHz)
        ++lowBands;
    level.assign(bands, 0.0f);
    previousLevel.assign(bands, 0.0f);
    return bands > 0;
}

void SpectralFlux::release()
{
    if (plan) {
        if (plan->plan)
            fftwf_destroy_plan(plan->plan);
        fftwf_free(plan->in);
        fftwf_free(plan->out);
        delete plan;
        plan = nullptr;
    }
}

void SpectralFlux::process(const float* block, float* out, float* lowOut)
{
    const int frames = framesPerBlock();
    const size_t bands = level.size();
    // Hann window sum is N/2; a full-scale sine peaks at N/4.
    const float norm = 4.0f / float(windowSize);
    for (int f = 0; f < frames; ++f) {
        // Slide the history by one hop.
        std::memmove(history.data(), history.data() + hopSize, sizeof(float) * size_t(windowSize - hopSize));
        float* tail = history.data() + (windowSize - hopSize);
        const float* src = block + size_t(f) * size_t(hopSize);
        for (int i = 0; i < hopSize; ++i)
            tail[i] = std::isfinite(src[i]) ? src[i] : 0.0f;

        for (int i = 0; i < windowSize; ++i)
            plan->in[i] = history[size_t(i)] * window[size_t(i)];
        fftwf_execute(plan->plan);

        std::swap(level, previousLevel);
        for (size_t b = 0; b < bands; ++b) {
            float power = 0.0f;
            for (int k = bandStart[b]; k < bandStart[b + 1]; ++k)
                power += plan->out[k][0] * plan->out[k][0] + plan->out[k][1] * plan->out[k][1];
            level[b] = std::sqrt(power / float(bandStart[b + 1] - bandStart[b])) * norm;
        }
        for (size_t b = 0; b < bands; ++b)
            level[b] = std::log1p(kGamma * level[b]);

        float sum = 0.0f, low = 0.0f;
        for (size_t b = 0; b < bands; ++b) {
            float before = previousLevel[b];
            if (b > 0)
                before = std::max(before, previousLevel[b - 1]);
            if (b + 1 < bands)
                before = std::max(before, previousLevel[b + 1]);
            const float rise = level[b] - before;
            if (rise > 0.0f) {
                sum += rise;
                if (b < lowBands)
                    low += rise;
            }
        }
        // Until the window holds only audio from this run (and the frame
        // before it too), a rise is the start of the stream, not an onset.
        out[f] = framesSeen > 4 ? sum : 0.0f;
        if (lowOut)
            lowOut[f] = framesSeen > 4 ? low : 0.0f;
        ++framesSeen;
    }
}
