// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisPipeline.h"

AnalysisPipeline::AnalysisPipeline(const MillisecondClock& clock_)
    : clock(clock_), beatClock(clock_), histogram(beatClock), onsetDetector(histogram)
{
}

int AnalysisPipeline::initAnalysis(int sampleRate)
{
    std::lock_guard<std::mutex> guard(lock);
    onsetDetector.init(sampleRate); // a failed front end skips blocks; the run goes on
    histogram.sampleRate = sampleRate;
    histogram.blockSize = Analysis::kBlockSize;
    histogram.init();
    beatClock.init(sampleRate, 120.0f);
    return 0;
}

int AnalysisPipeline::analyseBlock(const float* samples)
{
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t now = clock.nowMs();
    onsetDetector.process(samples, now);
    histogram.process(now);
    if (beatClock.process(now))
        histogram.beatFlag.store(true, std::memory_order_release);
    return 0;
}

void AnalysisPipeline::stepAfterFrontEnd(uint32_t nowMs)
{
    std::lock_guard<std::mutex> guard(lock);
    histogram.process(nowMs);
    if (beatClock.process(nowMs))
        histogram.beatFlag.store(true, std::memory_order_release);
}

void AnalysisPipeline::release()
{
    std::lock_guard<std::mutex> guard(lock);
    onsetDetector.release();
}

void AnalysisPipeline::tap()
{
    const uint32_t now = clock.nowMs();
    addOnset(now, 1.0f);
}

void AnalysisPipeline::addOnset(uint32_t timeMs, float strength)
{
    std::lock_guard<std::mutex> guard(lock);
    histogram.addOnset(timeMs, strength);
}

void AnalysisPipeline::halveTempo()
{
    std::lock_guard<std::mutex> guard(lock);
    beatClock.halveTempo();
}

void AnalysisPipeline::doubleTempo()
{
    std::lock_guard<std::mutex> guard(lock);
    beatClock.doubleTempo();
}

void AnalysisPipeline::nudgeEarlier()
{
    std::lock_guard<std::mutex> guard(lock);
    beatClock.nudgeEarlier();
}

void AnalysisPipeline::nudgeLater()
{
    std::lock_guard<std::mutex> guard(lock);
    beatClock.nudgeLater();
}

void AnalysisPipeline::setLocked(bool locked)
{
    std::lock_guard<std::mutex> guard(lock);
    beatClock.setLocked(locked);
}

namespace {
// Forwards to whatever clock the process has installed (monotonic by default).
class ProcessClock final : public MillisecondClock {
public:
    uint32_t nowMs() const override { return systemClock().nowMs(); }
};
const ProcessClock processClock;
} // namespace

AnalysisPipeline& analysis()
{
    static AnalysisPipeline instance(processClock);
    return instance;
}

int initAnalysis(int sampleRate)
{
    return analysis().initAnalysis(sampleRate);
}

int analyseBlock(const float* samples)
{
    return analysis().analyseBlock(samples);
}
