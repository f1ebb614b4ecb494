// SPDX-License-Identifier: GPL-3.0-or-later
// Worst cases of the block step after the front end: a histogram rebuild with
// the full 256 onsets in its ten-second window, and a correlation at the
// longest period (2000 ms) over the full 1024-onset list. One block lasts
// 1024 / 44100 s = 23.2 ms; both must stay far inside that.

#include "analysis/TempoHistogram.h"
#include "analysis/AnalysisPipeline.h"
#include "analysis/BeatClock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void HistogramRebuild256Onsets(benchmark::State& state)
{
    SimulatedClock clock(0);
    BeatClock beatClock(clock);
    TempoHistogram histogram(beatClock);
    beatClock.init(44100, 120);
    histogram.init();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> strength(0.2f, 1.5f);
    // 256 onsets spread over just under ten seconds, like dense hi-hats.
    for (uint32_t i = 0; i < 256; ++i)
        histogram.onsets.push_back({i * 39u, strength(rng)});
    const uint32_t now = 255 * 39 + 1;
    for (auto _ : state) {
        histogram.lastCount = 0; // force the rebuild the count change would cause
        histogram.process(now);
        benchmark::DoNotOptimize(histogram.histogramConfidence.load());
    }
}
BENCHMARK(HistogramRebuild256Onsets)->Unit(benchmark::kMicrosecond);

void Correlation2000msPeriod1024Onsets(benchmark::State& state)
{
    SimulatedClock clock(0);
    BeatClock beatClock(clock);
    beatClock.init(44100, 30);
    // 1024 onsets over the 32 periods (64 s) before the last beat: each one is
    // moved forward by up to 32 periods in the fold.
    const uint32_t lastBeat = 70000;
    beatClock.lastBeatMs = lastBeat;
    for (uint32_t i = 0; i < 1024; ++i)
        beatClock.onsets.push_back({1.0f, lastBeat - 64000 + i * 62});
    float normalised = 0, agreement, raw;
    double offset;
    for (auto _ : state) {
        beatClock.correlate(&normalised, &agreement, &raw, &offset, 2000.0);
        benchmark::DoNotOptimize(raw);
    }
    state.counters["onsets"] = double(beatClock.onsets.size());
}
BENCHMARK(Correlation2000msPeriod1024Onsets)->Unit(benchmark::kMicrosecond);

// The whole block step at 44100 Hz on a hi-hat-like click track at 120 BPM,
// front end included, averaged over a minute of audio.
void BlockStep44100(benchmark::State& state)
{
    const int rate = 44100;
    std::vector<float> audio(size_t(rate) * 60);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t beat = 0; beat * rate / 2 < audio.size(); ++beat)
        for (size_t i = 0; i < 2000 && beat * rate / 2 + i < audio.size(); ++i)
            audio[beat * rate / 2 + i] = 0.8f * noise(rng) * std::exp(-float(i) / 300.0f);

    SimulatedClock clock(0);
    AnalysisPipeline pipeline(clock);
    pipeline.initAnalysis(rate);
    size_t block = 0;
    const size_t blocks = audio.size() / 1024;
    for (auto _ : state) {
        clock.set(uint32_t((block + 1) * 1024 * 1000 / rate));
        pipeline.analyseBlock(&audio[(block % blocks) * 1024]);
        benchmark::DoNotOptimize(pipeline.takeBeat());
        ++block;
    }
}
BENCHMARK(BlockStep44100)->Unit(benchmark::kMicrosecond);

// A block step that applies the most window presses one block takes: eight
// taps, each correlated over a full onset list at the longest period. The
// bound on presses per block is what keeps this far inside a block.
void BlockStepWithEightQueuedTaps(benchmark::State& state)
{
    SimulatedClock clock(0);
    AnalysisPipeline pipeline(clock);
    pipeline.initAnalysis(44100);
    pipeline.halveTempo(); // 60 BPM: a long fold
    pipeline.halveTempo(); // 30 BPM: the longest period
    const std::vector<float> silence(1024, 0.0f);
    uint32_t now = 23;
    clock.set(now);
    pipeline.analyseBlock(silence.data());
    for (int i = 0; i < 1016; ++i) // fill the clock's onset list
        pipeline.feedOnset(now - 1000 + uint32_t(i % 1000), 1.0f);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < AnalysisPipeline::kOperationsPerBlock; ++i)
            pipeline.addOnset(now, 1.0f);
        now += 23;
        clock.set(now);
        state.ResumeTiming();
        pipeline.analyseBlock(silence.data());
        benchmark::DoNotOptimize(pipeline.takeBeat());
    }
}
BENCHMARK(BlockStepWithEightQueuedTaps)->Unit(benchmark::kMicrosecond);

} // namespace
