// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker's cost per 1024-sample block at 48 kHz (one block is
// 21.3 ms; the live budget is 2 % of a core, 427 us), averaged over a minute
// of the tests' drum loop, and its worst block (counter worst_us): a beat
// announced and the next one projected, or a phase check over eight bars.

#include "analysis/EnhancedTracker.h"
#include "support/SynthesizedAudio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void EnhancedTrackerBlock48000(benchmark::State& state)
{
    const int rate = 48000;
    const double bpm = double(state.range(0));
    const std::vector<float> audio = testsupport::drumLoop(rate, bpm, 60.0);
    EnhancedTracker tracker;
    if (!tracker.init(rate)) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t blocks = audio.size() / 1024;
    size_t block = 0;
    double worst = 0.0;
    for (auto _ : state) {
        const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / rate);
        const auto began = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tracker.process(&audio[(block % blocks) * 1024], now));
        worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
        ++block;
    }
    state.counters["worst_us"] = worst;
    // Seconds of audio per second of work; the share of a core is its inverse.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * 1024.0 / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(EnhancedTrackerBlock48000)->Arg(60)->Arg(120)->Arg(180)->Unit(benchmark::kMicrosecond);

} // namespace
