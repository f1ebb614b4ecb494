// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/OnsetDetector.h"

#include "analysis/SampleBlock.h"
#include "analysis/TempoHistogram.h"
#include "dsp/FIR.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace {

// Samples of the look-ahead that measures an onset's peak.
constexpr int kPeakSpan = 40;
// How far the local peak must rise above the threshold to count.
constexpr double kMinExcess = 0.1;
// The level windows need at least one slot: (rate / 1024) / 2 >= 1.
constexpr int kMinSampleRate = 2048;

} // namespace

OnsetDetector::OnsetDetector(TempoHistogram& histogram_) : histogram(histogram_) {}

OnsetDetector::~OnsetDetector()
{
    release();
}

bool OnsetDetector::init(int rate)
{
    release();
    sampleRate = rate;
    blockSize = kBlockSize;
    if (rate < kMinSampleRate)
        return false;

    // Runs on the GUI thread with the stream stopped; running out of memory
    // here leaves the front end released, and blocks are then skipped.
    const int windowBlocks = (rate / kBlockSize) / 2;
    try {
        filter.reset(new FIR(rate, 3000.0f, float(0.5 * rate)));
        filteredBlock.reset(new float[kBlockSize]());
        cleanBlock.reset(new float[kBlockSize]());
        blockLevel = std::make_unique<RunningWindow>(windowBlocks);
        filteredLevel = std::make_unique<RunningWindow>(windowBlocks);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    // A filter the FFT engine could not design would be silent: no onsets
    // ever. Report it rather than run deaf.
    if (!filter->designed()) {
        release();
        return false;
    }
    return true;
}

void OnsetDetector::release()
{
    lastLoudest = 0.0f;
    filter.reset();
    filteredBlock.reset();
    cleanBlock.reset();
    blockLevel.reset();
    filteredLevel.reset();
}

void OnsetDetector::process(const float* samples, uint32_t nowMs)
{
    if (!filter || !filteredBlock || !cleanBlock || !blockLevel || !filteredLevel)
        return;
    const int n = blockSize;

    Extremes raw;
    const float* x = withinFullScale(samples, cleanBlock.get(), n, raw);
    blockLevel->push(raw.level());

    filter->process(x, filteredBlock.get(), n);
    const Extremes filtered = extremesOf(filteredBlock.get(), n);
    filteredLevel->push(filtered.level());
    lastLoudest = filtered.loudest();

    // The decay step belongs to the program run: the rate of the first block
    // ever analysed sets it, later restarts at other rates keep it.
    if (!decayComputed) {
        thresholdDecay = 1.0 / (0.5 * sampleRate);
        decayComputed = true;
    }
    detectOnsets(nowMs, filtered.loudest());
}

void OnsetDetector::detectOnsets(uint32_t nowMs, float loudest)
{
    // From a threshold of 0 an onset needs a sample more than 0.1 from 0;
    // without one every sample leaves the threshold at 0. Quiet blocks,
    // common in pauses, end here.
    if (onsetThreshold == 0.0 && !(loudest > kMinExcess))
        return;

    const int n = blockSize;
    const float* y = filteredBlock.get();
    double t = onsetThreshold;
    // While the threshold sits at 0 every sample is a candidate, and the
    // forty-sample windows of neighbouring candidates share all but one
    // sample. So keep the largest magnitude seen in the window scanned last
    // and where it lies; while that place is still ahead, only the new tail
    // needs reading. The maximum is exact, so the result is the full scan's.
    int scanEnd = 0;
    int peakAt = -1;
    float peak = 0.0f;
    for (int k = 0; k < n; ++k) {
        const float a = std::fabs(y[k]);
        if (a > t) {
            const int end = std::min(k + kPeakSpan, n);
            if (peakAt < k) {
                peakAt = k;
                peak = a;
                scanEnd = k + 1;
            }
            for (int j = scanEnd; j < end; ++j) {
                const float v = std::fabs(y[j]);
                if (v >= peak) {
                    peak = v;
                    peakAt = j;
                }
            }
            scanEnd = end;
            const double excess = peak - t;
            if (excess > kMinExcess) {
                // The divisor is a plain 1000, not the rate in kHz: within a
                // block only the first 24 samples step back a millisecond.
                const uint32_t back = uint32_t(double(n - 1 - k) / 1000.0);
                histogram.addOnset(nowMs - back, float(excess));
                t = 1.5 * peak;
            }
        } else {
            t = t < thresholdDecay ? 0.0 : t - thresholdDecay;
        }
    }
    onsetThreshold = t;
}
