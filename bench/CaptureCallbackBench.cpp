// SPDX-License-Identifier: GPL-3.0-or-later
// What the program's block callback does on the audio thread, per 1024-frame
// block at 44.1 kHz (23.2 ms; a JACK cycle of 256 frames leaves 5.8 ms for
// every client): the stamp from the audio clock and the whole block step of
// either tracker, over a minute of the tests' drum loop. The mean is the
// load; the counter worst_us is the block that could overrun a cycle, and
// p999_us the one in a thousand below it. Those are wall times, so they also
// hold whatever kept the thread off the processor; worst_cpu_us and
// p999_cpu_us are the thread's own processor time, the work alone.

#include "analysis/AnalysisPipeline.h"
#include "platform/MillisecondClock.h"
#include "stamp/BlockStamper.h"
#include "support/SynthesizedAudio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

void CallbackBlock(benchmark::State& state, TrackerKind kind)
{
    const int rate = 44100;
    const std::vector<float> audio = testsupport::drumLoop(rate, 125.0, 60.0);
    SimulatedClock clock;
    AnalysisPipeline pipeline(clock);
    pipeline.setTracker(kind);
    if (pipeline.initAnalysis(rate) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    BlockStamper stamper;
    stamper.start({double(rate), 1024, 0, 256});
    const size_t blocks = audio.size() / 1024;
    size_t block = 0;
    std::vector<double> took, worked;
    took.reserve(1 << 20);
    worked.reserve(1 << 20);
    for (auto _ : state) {
        const double arrivalMs = double(block + 1) * 1024 * 1000 / rate;
        const auto began = std::chrono::steady_clock::now();
        const double cpuBegan = threadCpuMicroseconds();
        BlockStamper::Call call;
        call.arrivalMs = arrivalMs;
        const uint32_t stamp = stamper.stamp(call);
        clock.set(stamp);
        benchmark::DoNotOptimize(pipeline.analyseBlock(&audio[(block % blocks) * 1024], stamp));
        benchmark::DoNotOptimize(pipeline.takeBeat());
        worked.push_back(threadCpuMicroseconds() - cpuBegan);
        took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
        ++block;
    }
    pipeline.release();
    for (auto* times : {&took, &worked})
        std::sort(times->begin(), times->end());
    state.counters["worst_us"] = took.back();
    state.counters["p999_us"] = took[took.size() * 999 / 1000];
    state.counters["worst_cpu_us"] = worked.back();
    state.counters["p999_cpu_us"] = worked[worked.size() * 999 / 1000];
}

void ClassicCallbackBlock(benchmark::State& state)
{
    CallbackBlock(state, TrackerKind::Classic);
}
void EnhancedCallbackBlock(benchmark::State& state)
{
    CallbackBlock(state, TrackerKind::Enhanced);
}

BENCHMARK(ClassicCallbackBlock)->Iterations(20000);
BENCHMARK(EnhancedCallbackBlock)->Iterations(20000);

} // namespace
