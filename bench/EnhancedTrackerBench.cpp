// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker's cost per 1024-sample block at 48 kHz (one block is
// 21.3 ms; the live budget is 2 % of a core, 427 us), averaged over a minute
// of a dense drum-like signal, and its worst block: a beat being announced
// and the next one projected at the slowest tempo.

#include "analysis/EnhancedTracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> drumLoop(int rate, double bpm, double seconds)
{
    std::vector<float> audio(size_t(rate * seconds));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double eighth = 30.0 / bpm;
    for (int k = 0; k * eighth < seconds; ++k) {
        const size_t start = size_t(k * eighth * rate);
        const bool onBeat = k % 2 == 0;
        for (size_t i = 0; i < size_t(rate / 8) && start + i < audio.size(); ++i) {
            const float t = float(i) / float(rate);
            float v = 0.3f * noise(rng) * std::exp(-t / 0.01f); // hat
            if (onBeat)
                v += 0.6f * std::sin(2.0f * float(M_PI) * 60.0f * t) * std::exp(-t / 0.08f); // kick
            audio[start + i] += v;
        }
    }
    return audio;
}

void EnhancedTrackerBlock48000(benchmark::State& state)
{
    const int rate = 48000;
    const double bpm = double(state.range(0));
    const std::vector<float> audio = drumLoop(rate, bpm, 60.0);
    EnhancedTracker tracker;
    if (!tracker.init(rate)) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t blocks = audio.size() / 1024;
    size_t block = 0;
    for (auto _ : state) {
        const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / rate);
        benchmark::DoNotOptimize(tracker.process(&audio[(block % blocks) * 1024], now));
        ++block;
    }
    // Seconds of audio per second of work; the share of a core is its inverse.
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * 1024.0 / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(EnhancedTrackerBlock48000)->Arg(60)->Arg(120)->Arg(180)->Unit(benchmark::kMicrosecond);

} // namespace
