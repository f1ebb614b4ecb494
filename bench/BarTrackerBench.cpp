// SPDX-License-Identifier: GPL-3.0-or-later
// The bar tracker's cost per 1024-sample block at 48 kHz (one block is
// 21.3 ms), alone and beside the enhanced tracker that feeds it its beats, as
// the pipeline runs them, over a minute of the tests' bar-marking drum loop;
// and the worst block (counter worst_us), usually one that scores a beat. The
// live budget for the pair is 2 % of a core, 427 us a block.

#include "analysis/BarTracker.h"
#include "analysis/EnhancedTracker.h"
#include "support/SynthesizedAudio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int kRate = 48000;

void report(benchmark::State& state, double worst)
{
    state.counters["worst_us"] = worst;
    // Seconds of audio per second of work; the share of a core is its inverse.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * 1024.0 / kRate, benchmark::Counter::kIsRate);
}

// The bar tracker alone, fed the loop's exact beats.
void BarTrackerBlock48000(benchmark::State& state)
{
    const double bpm = double(state.range(0));
    const std::vector<float> audio = testsupport::barLoop(kRate, bpm, 60.0, 4, 0);
    BarTracker bars;
    if (!bars.init(kRate, 4, true)) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t blocks = audio.size() / 1024;
    const double period = 60000.0 / bpm;
    size_t block = 0;
    uint64_t nextBeat = 0;
    double worst = 0.0;
    for (auto _ : state) {
        const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / kRate);
        const auto began = std::chrono::steady_clock::now();
        bars.process(&audio[(block % blocks) * 1024], now);
        while (nextBeat * period <= now)
            bars.beat(double(nextBeat++) * period);
        benchmark::DoNotOptimize(bars.beatInBar());
        worst = std::max(worst,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
        ++block;
    }
    report(state, worst);
}
BENCHMARK(BarTrackerBlock48000)->Arg(60)->Arg(120)->Arg(180)->Unit(benchmark::kMicrosecond);

// The pair as the pipeline runs it: the enhanced tracker, then the bar
// tracker with the same block and any beat just announced.
void EnhancedWithBarsBlock48000(benchmark::State& state)
{
    const std::vector<float> audio = testsupport::barLoop(kRate, 120.0, 60.0, 4, 0);
    EnhancedTracker tracker;
    BarTracker bars;
    if (!tracker.init(kRate) || !bars.init(kRate, 4, true)) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t blocks = audio.size() / 1024;
    size_t block = 0;
    double worst = 0.0;
    for (auto _ : state) {
        const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / kRate);
        const float* x = &audio[(block % blocks) * 1024];
        const auto began = std::chrono::steady_clock::now();
        bars.process(x, now);
        if (tracker.process(x, now))
            bars.beat(tracker.outputs().lastBeatMs);
        benchmark::DoNotOptimize(bars.beatInBar());
        worst = std::max(worst,
                         std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
        ++block;
    }
    report(state, worst);
}
BENCHMARK(EnhancedWithBarsBlock48000)->Unit(benchmark::kMicrosecond);

} // namespace
