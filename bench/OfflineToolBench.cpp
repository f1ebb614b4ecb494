// SPDX-License-Identifier: GPL-3.0-or-later
// The offline tool's speed as a real-time factor: ten minutes of 16-bit stereo
// audio at 44100 Hz, decoded and analysed (audio seconds per second of work).

#include "OfflineAnalysis.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string makeTenMinuteRecording()
{
    const std::string path = "/tmp/ritmolino-bench-10min.wav";
    const int rate = 44100;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return {};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> second(size_t(rate) * 2);
    for (int s = 0; s < 600; ++s) {
        // Hi-hat-like bursts at 126 BPM over a quiet noise floor.
        for (int i = 0; i < rate; ++i) {
            const double t = s + double(i) / rate;
            const double sinceBeat = std::fmod(t, 60.0 / 126);
            const float v = 0.02f * noise(rng) + 0.5f * noise(rng) * float(std::exp(-sinceBeat / 0.015));
            second[2 * size_t(i)] = v;
            second[2 * size_t(i) + 1] = v;
        }
        sf_writef_float(f, second.data(), rate);
    }
    sf_close(f);
    return path;
}

// Argument 0: the classic tracker; 1: --tracker enhanced.
void OfflineToolTenMinutes44100(benchmark::State& state)
{
    static const std::string path = makeTenMinuteRecording();
    if (path.empty()) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    AnalysisOptions options;
    if (state.range(0) == 1)
        options.tracker = TrackerKind::Enhanced;
    for (auto _ : state) {
        AnalysisReport report;
        std::string error;
        if (!analyseAudioFile(path, options, report, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(report.blocks);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(600.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(OfflineToolTenMinutes44100)
    ->ArgName("enhanced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
