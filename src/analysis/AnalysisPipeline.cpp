// SPDX-License-Identifier: GPL-3.0-or-later
// The block step and the pipeline's edges: queued manual operations applied
// in order, the chosen tracker run, and one snapshot published per block; see
// AnalysisPipeline.h for the threads.
#include "analysis/AnalysisPipeline.h"

#include <algorithm>
#include <cstdio>
#include <cmath>

AnalysisPipeline::AnalysisPipeline(const MillisecondClock& clock_)
    : clock(clock_), beatClock(clock_), histogram(beatClock), onsetDetector(histogram)
{
}

int AnalysisPipeline::initAnalysis(int sampleRate)
{
    // No block step runs now, so this thread may empty the queue: presses
    // made while stopped must not act on the new run.
    commands.consume_all([](const Command&) {});
    beatFlag.store(false, std::memory_order_relaxed);
    beatCount = 0;
    onsetSeen = false;
    lastOnsetMs = 0;
    running_ = kind_;
    gain.reset();

    bool heard = onsetDetector.init(sampleRate); // a failed front end skips blocks
    histogram.sampleRate = sampleRate;
    histogram.blockSize = Analysis::kBlockSize;
    histogram.init();
    beatClock.init(sampleRate, 120.0f);
    // Without its own analysis the bar is still counted.
    const bool listen = running_ == TrackerKind::Enhanced;
    if (findMeter_) {
        if (!bars.initFindingMeter(sampleRate, listen))
            bars.initFindingMeter(sampleRate, false);
    } else if (!bars.init(sampleRate, beatsPerBar_, listen)) {
        bars.init(sampleRate, beatsPerBar_, false);
    }
    if (running_ == TrackerKind::Enhanced) {
        heard = enhanced.init(sampleRate);
        publishEnhanced(clock.nowMs(), false);
    } else {
        publishClassic(clock.nowMs(), false);
    }
    return heard ? 0 : -1;
}

int AnalysisPipeline::analyseBlock(const float* samples)
{
    return analyseBlock(samples, clock.nowMs());
}

int AnalysisPipeline::analyseBlock(const float* samples, uint32_t now)
{
    applyCommands();
    const float* x = samples;
    if (gain.active()) {
        gain.process(samples, gained.data(), Analysis::kBlockSize);
        x = gained.data();
    }
    bars.process(x, now);
    if (running_ == TrackerKind::Enhanced) {
        publishEnhanced(now, enhanced.process(x, now));
        return 0;
    }
    onsetDetector.process(x, now);
    if (onsetDetector.sampleRate > 0)
        gain.follow(onsetDetector.bandLoudest(), double(Analysis::kBlockSize) / onsetDetector.sampleRate);
    histogram.process(now);
    publishClassic(now, beatClock.process(now));
    return 0;
}

void AnalysisPipeline::stepAfterFrontEnd(uint32_t nowMs)
{
    applyCommands();
    bars.process(nullptr, nowMs);
    histogram.process(nowMs);
    publishClassic(nowMs, beatClock.process(nowMs));
}

void AnalysisPipeline::release()
{
    onsetDetector.release();
    enhanced.release();
    bars.release();
}

void AnalysisPipeline::feedOnset(uint32_t timeMs, float strength)
{
    histogram.addOnset(timeMs, strength);
}

bool AnalysisPipeline::tap()
{
    return addOnset(clock.nowMs(), 1.0f);
}

bool AnalysisPipeline::addOnset(uint32_t timeMs, float strength)
{
    return enqueue({Command::Kind::Onset, timeMs, strength});
}

bool AnalysisPipeline::halveTempo() { return enqueue({Command::Kind::Halve, clock.nowMs(), 0.0f}); }
bool AnalysisPipeline::doubleTempo() { return enqueue({Command::Kind::Double, clock.nowMs(), 0.0f}); }
bool AnalysisPipeline::nudgeEarlier() { return enqueue({Command::Kind::NudgeEarlier, clock.nowMs(), 0.0f}); }
bool AnalysisPipeline::nudgeLater() { return enqueue({Command::Kind::NudgeLater, clock.nowMs(), 0.0f}); }

bool AnalysisPipeline::barOne() { return barOneAt(clock.nowMs()); }
bool AnalysisPipeline::barOneAt(uint32_t timeMs) { return enqueue({Command::Kind::BarOne, timeMs, 0.0f}); }

bool AnalysisPipeline::setLocked(bool locked)
{
    return enqueue({locked ? Command::Kind::Lock : Command::Kind::Unlock, clock.nowMs(), 0.0f});
}

void AnalysisPipeline::applyCommands()
{
    for (int n = 0; n < kOperationsPerBlock && commands.consume_one([this](const Command& c) { apply(c); }); ++n) {
    }
}

void AnalysisPipeline::apply(const Command& c)
{
    const bool enhancedRun = running_ == TrackerKind::Enhanced;
    switch (c.kind) {
    case Command::Kind::Onset:
        if (enhancedRun)
            enhanced.addOnset(c.timeMs, c.strength);
        else
            histogram.addOnset(c.timeMs, c.strength);
        break;
    case Command::Kind::Halve:
        enhancedRun ? enhanced.halveTempo() : beatClock.halveTempo();
        break;
    case Command::Kind::Double:
        enhancedRun ? enhanced.doubleTempo() : beatClock.doubleTempo();
        break;
    case Command::Kind::NudgeEarlier:
        enhancedRun ? enhanced.nudgeEarlier() : beatClock.nudgeEarlier();
        break;
    case Command::Kind::NudgeLater:
        enhancedRun ? enhanced.nudgeLater() : beatClock.nudgeLater();
        break;
    case Command::Kind::Lock:
    case Command::Kind::Unlock:
        // The lock holds for both trackers, so a switch keeps the user's choice.
        beatClock.setLocked(c.kind == Command::Kind::Lock);
        enhanced.setLocked(c.kind == Command::Kind::Lock);
        break;
    case Command::Kind::BarOne:
        bars.barOne(c.timeMs);
        break;
    }
}

void AnalysisPipeline::publish(const AnalysisSnapshot& s, bool beat)
{
    published.store(s);
    if (beat)
        beatFlag.store(true, std::memory_order_release);
}

void AnalysisPipeline::publishClassic(uint32_t nowMs, bool beat)
{
    onsetSeen = onsetSeen || !histogram.onsets.empty();
    if (!histogram.onsets.empty())
        lastOnsetMs = std::max(lastOnsetMs, histogram.onsets.back().time);
    if (beat)
        ++beatCount;
    AnalysisSnapshot s;
    TrackerOutputs& t = s.tracker;
    t.bpm = beatClock.bpm.load(std::memory_order_relaxed);
    t.phase = beatClock.phase.load(std::memory_order_relaxed);
    t.tempoConfidence = histogram.histogramConfidence.load(std::memory_order_relaxed);
    t.beatConfidence = beatClock.correlationConfidence.load(std::memory_order_relaxed);
    t.phaseConfidence = beatClock.phaseConfidence.load(std::memory_order_relaxed);
    t.trackedTempo = histogram.tempo.load(std::memory_order_relaxed);
    t.inputLevel = onsetDetector.blockLevelMean();
    t.onsetLevel = onsetDetector.filteredLevelMean();
    t.lastBeatMs = beatClock.lastBeatMs;
    t.nextBeatMs = beatClock.nextBeatMs;
    t.periodMs = beatClock.periodMs;
    t.tempoFound = onsetSeen;
    t.confident = t.tempoConfidence >= kClassicConfidence && t.phaseConfidence >= kClassicConfidence;
    placeInBar(t, beat);
    s.onsetThreshold = float(onsetDetector.onsetThreshold);
    s.bandLoudest = onsetDetector.bandLoudest();
    s.gainDb = gain.gainDb();
    s.lastOnsetMs = lastOnsetMs;
    s.blockMs = nowMs;
    s.beats = beatCount;
    s.beatsPerBar = bars.beatsPerBar();
    publish(s, beat);
}

void AnalysisPipeline::publishEnhanced(uint32_t nowMs, bool beat)
{
    if (beat)
        ++beatCount;
    AnalysisSnapshot s;
    s.tracker = enhanced.outputs();
    placeInBar(s.tracker, beat);
    s.gainDb = gain.gainDb();
    s.blockMs = nowMs;
    s.beats = beatCount;
    s.beatsPerBar = bars.beatsPerBar();
    publish(s, beat);
}

void AnalysisPipeline::placeInBar(TrackerOutputs& t, bool beat)
{
    if (beat)
        bars.beat(t.lastBeatMs);
    t.beatInBar = bars.beatInBar();
    t.nextBeatInBar = bars.nextBeatInBar();
    t.bar = bars.bars();
    t.barConfidence = bars.confidence();
    t.barPresses = bars.presses();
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
    // The classic beat clock runs from here, so where it locks depends on how
    // long the stream then takes to open: logged, so the offline tool can be
    // given the same lead (the stream's first sample is logged too).
    const uint32_t at = systemClock().nowMs();
    const int result = analysis().initAnalysis(sampleRate);
    if (result == 0)
        std::fprintf(stderr, "Ritmolino: analysis set up at %u ms on the monotonic clock\n", unsigned(at));
    return result;
}

int analyseBlock(const float* samples)
{
    return analysis().analyseBlock(samples);
}
