// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FFTEngine.h"
#include "dsp/FIR.h"
#include "dsp/FIRKernel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int kRates[] = {11025, 22050, 32000, 44100, 48000, 96000};

// The program's filter: a high-pass from 3000 Hz up to Nyquist.
std::unique_ptr<FIR> highPass(int rate)
{
    return std::make_unique<FIR>(rate, 3000.0f, float(0.5 * rate));
}

std::vector<float> noise(std::size_t n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

bool sameBits(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// The filter as defined, one output at a time over the joined history and
// block: the yardstick for the fast path.
struct ReferenceFIR {
    std::vector<float> taps;
    std::vector<float> history = std::vector<float>(255, 0.0f);

    void process(const float* in, float* out, int count)
    {
        std::vector<float> ext(history);
        ext.insert(ext.end(), in, in + count);
        for (int i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int j = 0; j < 255; ++j)
                sum += taps[j] * ext[i + j];
            out[i] = sum;
        }
        history.assign(ext.end() - 255, ext.end());
    }
};

class FIRTest : public ::testing::Test {
protected:
    void SetUp() override { installBuiltinFFT(); }
    void TearDown() override { installBuiltinFFT(); }
};

TEST_F(FIRTest, ImpulseGivesReversedTapsOneSampleLate)
{
    for (int rate : kRates) {
        auto f = highPass(rate);
        ASSERT_TRUE(f->designed());
        EXPECT_EQ(f->taps[255], 0.0f);
        std::vector<float> in(1024, 0.0f), out(1024, 1.0f);
        in[0] = 1.0f;
        f->process(in.data(), out.data(), 1024);
        EXPECT_EQ(out[0], 0.0f) << rate;
        for (int i = 1; i <= 255; ++i)
            ASSERT_EQ(out[i], f->taps[255 - i]) << rate << " i=" << i;
        for (int i = 256; i < 1024; ++i)
            ASSERT_EQ(out[i], 0.0f) << rate << " i=" << i;
    }
}

// However the stream is cut, the output is the same, bit for bit, and it is
// the one the plain definition gives.
TEST_F(FIRTest, BlockSplittingDoesNotChangeOutput)
{
    const auto signal = noise(4096, 3);
    for (int rate : kRates) {
        auto whole = highPass(rate);
        std::vector<float> expected(signal.size());
        whole->process(signal.data(), expected.data(), int(signal.size()));

        ReferenceFIR ref{std::vector<float>(whole->taps, whole->taps + 255)};
        std::vector<float> reference(signal.size());
        ref.process(signal.data(), reference.data(), int(signal.size()));
        ASSERT_TRUE(sameBits(expected.data(), reference.data(), signal.size())) << rate;

        for (const std::vector<int>& cuts : {std::vector<int>{1024, 1024, 1024, 1024},
                                             std::vector<int>{255, 256, 257, 1000, 2328},
                                             std::vector<int>{300, 255, 700, 793, 2048}}) {
            auto split = highPass(rate);
            std::vector<float> got(signal.size());
            std::size_t at = 0;
            for (int n : cuts) {
                split->process(signal.data() + at, got.data() + at, n);
                at += std::size_t(n);
            }
            ASSERT_EQ(at, signal.size());
            ASSERT_TRUE(sameBits(expected.data(), got.data(), signal.size())) << rate << " cuts from " << cuts[0];
        }
    }
}

TEST_F(FIRTest, ZerosFlushTheFilterCompletely)
{
    auto f = highPass(44100);
    auto loud = noise(1024, 5, 0.9f);
    std::vector<float> out(1024);
    f->process(loud.data(), out.data(), 1024);
    const std::vector<float> zeros(1024, 0.0f);
    f->process(zeros.data(), out.data(), 1024);
    EXPECT_NE(out[254], 0.0f);
    for (int i = 255; i < 1024; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// The prototype's band size shows in the centre tap: tap 127 carries the
// response's peak, the count of ones in the band (2k+1), windowed and / 256.
double bandSizeFromCentreTap(const FIR& f)
{
    const double w127 =
        double(float(double(0.42f) - 0.5 * std::cos(2.0 * std::numbers::pi * 127 / 255.0) +
                     0.08 * std::cos(4.0 * std::numbers::pi * 127 / 255.0)));
    return (double(f.taps[127]) * 256.0 / w127 - 1.0) / 2.0;
}

TEST_F(FIRTest, LastPrototypeBinAtEachRate)
{
    const std::pair<int, int> lastBin[] = {{11025, 59}, {22050, 94},  {32000, 104},
                                           {44100, 111}, {48000, 112}, {96000, 120}};
    for (auto [rate, k] : lastBin) {
        auto f = highPass(rate);
        EXPECT_NEAR(bandSizeFromCentreTap(*f), k, 1e-3) << rate;
    }
}

// Where the cutoff falls at or below 0 only bin 0 is set: the prototype is
// the bare window, mirrored into a narrow band at Nyquist.
TEST_F(FIRTest, HighPassAtOrAboveNyquistIsTheMirroredWindow)
{
    FIR f(6000, 3000.0f, 3000.0f);
    ASSERT_TRUE(f.designed());
    // Blackman window over 255 taps (period 255) / 256, the sign of the even
    // taps flipped; the values are exact floats.
    const std::pair<int, float> taps[] = {{0, 5.12227413e-11f},    {1, 2.13438568e-07f},  {2, -8.54469135e-07f},
                                          {63, 0.00129224674f},    {127, 0.00390600692f}, {128, -0.00390600692f},
                                          {200, -0.000938891491f}, {254, -2.13438568e-07f}};
    for (const auto& [j, expected] : taps)
        EXPECT_EQ(f.taps[j], expected) << j;
    // Past tap 0, where the window itself is a rounding error below 0, the
    // sign alternates.
    for (int j = 1; j < 255; ++j)
        ASSERT_EQ(std::signbit(f.taps[j]), j % 2 == 0) << "the sign alternates: " << j;
}

double gainAt(FIR& f, int rate, double hz)
{
    std::vector<float> in(8192), out(8192);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = float(std::sin(2.0 * std::numbers::pi * hz * double(n) / rate));
    f.process(in.data(), out.data(), int(in.size()));
    float peak = 0.0f;
    for (std::size_t n = 1024; n < out.size(); ++n)
        peak = std::max(peak, std::fabs(out[n]));
    return peak;
}

// Gain of a sine through the program's 3 kHz high-pass at every rate (probed
// at 500 Hz and a quarter of the way from 5 kHz up to Nyquist, at most 0.45 of
// the rate), and through a low-pass that keeps the prototype unmoved.
TEST_F(FIRTest, EachFilterPassesItsBandAndStopsTheRest)
{
    struct Case {
        int rate;
        float low, high; // 0 low: low-pass; high at Nyquist: high-pass
        double hz;
        double minGain, maxGain;
    };
    const Case cases[] = {
        {11025, 3000, 5512.5f, 500, 0, 0.01},      {11025, 3000, 5512.5f, 4961.25, 0.98, 1.02},
        {22050, 3000, 11025, 500, 0, 0.01},        {22050, 3000, 11025, 7006.25, 0.98, 1.02},
        {32000, 3000, 16000, 500, 0, 0.01},        {32000, 3000, 16000, 8250, 0.98, 1.02},
        {44100, 3000, 22050, 500, 0, 0.01},        {44100, 3000, 22050, 9762.5, 0.98, 1.02},
        {48000, 3000, 24000, 500, 0, 0.01},        {48000, 3000, 24000, 10250, 0.98, 1.02},
        {96000, 3000, 48000, 500, 0, 0.01},        {96000, 3000, 48000, 16250, 0.98, 1.02},
        {44100, 0, 2000, 300, 0.98, 1.02},         {44100, 0, 2000, 6000, 0, 0.01},
    };
    for (const Case& c : cases) {
        FIR f(c.rate, c.low, c.high);
        ASSERT_TRUE(f.designed());
        const double gain = gainAt(f, c.rate, c.hz);
        EXPECT_GE(gain, c.minGain) << c.rate << " Hz, " << c.low << "-" << c.high << " Hz, at " << c.hz << " Hz";
        EXPECT_LE(gain, c.maxGain) << c.rate << " Hz, " << c.low << "-" << c.high << " Hz, at " << c.hz << " Hz";
    }
}

// Equality with Nyquist picks the mirror; an upper edge beyond Nyquist keeps
// the prototype (cutoff nyq - low) but takes the band-pass sine, phase
// referenced to tap 0.
TEST_F(FIRTest, UpperEdgeAboveNyquistTakesTheSineModulation)
{
    FIR prototype(8000, 0.0f, 3000.0f); // same bins as cutoff nyq - low = 3000
    FIR f(8000, 1000.0f, 5000.0f);      // centre 1000 + (4000 - 1000) / 2 = 2500
    // sin(2 pi k 2500 / 8000) = sin(5 pi k / 8): zero at tap 0 and every 8th.
    const std::pair<int, double> sine[] = {{0, 0.0},         {1, 0.9238795},  {2, -0.7071068}, {3, -0.3826834},
                                           {4, 1.0},         {5, -0.3826834}, {6, -0.7071068}, {7, 0.9238795},
                                           {8, 0.0},         {100, 1.0},      {127, -0.9238795}, {254, 0.7071068}};
    EXPECT_EQ(f.taps[0], 0.0f);
    for (const auto& [k, factor] : sine)
        EXPECT_NEAR(f.taps[k], prototype.taps[k] * factor, 2e-6) << k;
}

TEST_F(FIRTest, BandPassCentresOnTheBand)
{
    FIR f(44100, 2000.0f, 6000.0f);
    const double centre = gainAt(f, 44100, 4000.0);
    FIR g(44100, 2000.0f, 6000.0f);
    const double outside = gainAt(g, 44100, 12000.0);
    EXPECT_GT(centre, 0.4);
    EXPECT_LT(outside, 0.01 * centre);
}

// Every vector variant against the plain loop, bit for bit, on the taps the
// program uses, with lengths that exercise every remainder path.
TEST_F(FIRTest, VectorKernelsMatchPlainLoopBitForBit)
{
    std::vector<std::pair<const char*, firkernel::Kernel>> kernels = {{"sse2", firkernel::sse2},
                                                                      {"best", firkernel::best()}};
    if (firkernel::cpuHasAvx2())
        kernels.push_back({"avx2", firkernel::avx2});
    else
        std::printf("no AVX2 on this processor: AVX2 kernel not exercised\n");

    unsigned seed = 100;
    for (int rate : kRates) {
        auto f = highPass(rate);
        for (int count : {1024, 769, 255, 1000, 37, 8, 1}) {
            // Mixed magnitudes so that rounding differs from sample to sample.
            auto src = noise(std::size_t(count) + 254, seed++, 1.0f);
            for (std::size_t i = 0; i < src.size(); i += 7)
                src[i] *= 1e-3f;
            std::vector<float> expected(count), got(count);
            firkernel::plain(f->taps, src.data(), expected.data(), count);
            for (auto [name, kernel] : kernels) {
                std::fill(got.begin(), got.end(), -1.0f);
                kernel(f->taps, src.data(), got.data(), count);
                ASSERT_TRUE(sameBits(expected.data(), got.data(), std::size_t(count)))
                    << name << " rate " << rate << " count " << count;
            }
        }
    }
}

class FIRLibraryTest : public FIRTest {};

// A filter designed on either engine has the same taps up to rounding.
TEST_F(FIRLibraryTest, EnginesDesignTheSameFilter)
{
    if (!bindFFTW())
        GTEST_SKIP() << "single-precision FFT library not installed";
    installBuiltinFFT();
    for (int rate : kRates) {
        installBuiltinFFT();
        auto builtin = highPass(rate);
        ASSERT_TRUE(bindFFTW());
        auto library = highPass(rate);
        ASSERT_TRUE(library->designed());
        for (int j = 0; j < 256; ++j)
            ASSERT_NEAR(library->taps[j], builtin->taps[j], 2e-6f) << rate << " tap " << j;
    }
}

int liveStubBuffers(const char* path)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return -1;
    auto count = reinterpret_cast<int (*)()>(dlsym(h, "stubLiveBuffers"));
    const int n = count ? count() : -1;
    dlclose(h);
    return n;
}

// When the engine cannot give buffers or a plan the filter is silent and says
// so, and gives back whatever it did get.
TEST_F(FIRLibraryTest, DesignWithoutBuffersOrPlanGivesSilentFilter)
{
    for (const char* stub : {STUB_NO_MEMORY, STUB_NO_PLAN}) {
        ASSERT_TRUE(bindFFTWFrom(stub)) << stub;
        FIR f(44100, 3000.0f, 22050.0f);
        EXPECT_FALSE(f.designed()) << stub;
        EXPECT_EQ(liveStubBuffers(stub), 0) << stub;
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(f.taps[j], 0.0f) << stub;
        const auto in = noise(1024, 9);
        std::vector<float> out(1024, 1.0f);
        f.process(in.data(), out.data(), 1024);
        for (float v : out)
            ASSERT_EQ(v, 0.0f) << stub;
    }
}

} // namespace
