// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of filtering one 1024-sample block with the program's high-pass: the
// plain loop against the vector kernels (same bits), and FIR::process as the
// audio thread runs it. A block lasts 23.2 ms at 44100 Hz.
#include "analysis/AnalysisPipeline.h"
#include "dsp/FIR.h"
#include "dsp/FIRKernel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kBlock = 1024;

std::vector<float> noise(std::size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

void runKernel(benchmark::State& state, firkernel::Kernel kernel)
{
    FIR filter(44100, 3000.0f, 22050.0f);
    const auto src = noise(kBlock + FIR::kTaps - 1);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        kernel(filter.taps, src.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_FIRBlock_Plain(benchmark::State& state)
{
    runKernel(state, firkernel::plain);
}
BENCHMARK(BM_FIRBlock_Plain);

void BM_FIRBlock_SSE2(benchmark::State& state)
{
    runKernel(state, firkernel::sse2);
}
BENCHMARK(BM_FIRBlock_SSE2);

void BM_FIRBlock_AVX2(benchmark::State& state)
{
    if (!firkernel::cpuHasAvx2()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    runKernel(state, firkernel::avx2);
}
BENCHMARK(BM_FIRBlock_AVX2);

// What the audio thread calls: the seam with the history plus the block.
void BM_FIRProcess(benchmark::State& state)
{
    FIR filter(44100, 3000.0f, 22050.0f);
    const auto in = noise(kBlock);
    std::vector<float> out(kBlock);
    for (auto _ : state) {
        filter.process(in.data(), out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FIRProcess);

// The front end on one block: levels, filter, onset search. Quiet noise
// (amplitude 0.05) leaves the threshold at 0 and no onset is possible; loud
// noise (0.5) keeps the threshold up, decaying and being overtaken, with an
// occasional onset handed on to the histogram and the clock.
void BM_FrontEndBlock(benchmark::State& state)
{
    SimulatedClock clock(0);
    AnalysisPipeline pipeline(clock);
    pipeline.initAnalysis(44100);
    auto in = noise(kBlock * 64);
    for (auto& x : in)
        x *= float(state.range(0)) / 100.0f;
    uint32_t now = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        pipeline.onsetDetector.process(in.data() + at, now += 23);
        at = (at + kBlock) % in.size();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FrontEndBlock)->ArgName("amplitude%")->Arg(5)->Arg(50);

} // namespace
