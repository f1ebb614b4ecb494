// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FFTEngine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Every test leaves the process on the built-in engine, as it starts.
class FFTEngineTest : public ::testing::Test {
protected:
    void SetUp() override { installBuiltinFFT(); }
    void TearDown() override { installBuiltinFFT(); }
};

// Runs the engine in force on a spectrum of n/2+1 (or more) values, keeping
// the callers' rule of planning before filling the input.
std::vector<float> inverse(int n, const std::vector<std::pair<float, float>>& spectrum)
{
    const FFTEngine& fft = fftEngine();
    const std::size_t bins = std::max<std::size_t>(spectrum.size(), std::size_t(n));
    auto* in = static_cast<FFTComplex*>(fft.allocBuffer(bins * sizeof(FFTComplex)));
    auto* out = static_cast<float*>(fft.allocBuffer(std::size_t(n) * sizeof(float)));
    EXPECT_TRUE(in && out);
    FFTPlan plan = fft.planInverseReal(n, in, out);
    EXPECT_NE(plan, nullptr);
    std::memset(in, 0, bins * sizeof(FFTComplex));
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        in[i][0] = spectrum[i].first;
        in[i][1] = spectrum[i].second;
    }
    fft.execute(plan);
    std::vector<float> result(out, out + n);
    fft.destroyPlan(plan);
    fft.freeBuffer(out);
    fft.freeBuffer(in);
    return result;
}

TEST_F(FFTEngineTest, StartsOnTheBuiltinEngine)
{
    EXPECT_EQ(activeFFTEngine(), FFTEngineKind::Builtin);
}

TEST_F(FFTEngineTest, DcAloneGivesOnesEverywhere)
{
    const auto out = inverse(256, {{1.0f, 0.0f}});
    for (int t = 0; t < 256; ++t)
        ASSERT_EQ(out[t], 1.0f) << "t=" << t;
}

// A band of ones X[0..k] is the filter design's input: out[0] counts the
// bins exactly (2k+1), the rest follows the closed form.
TEST_F(FFTEngineTest, RectangularBandMatchesClosedForm)
{
    for (int k : {1, 59, 111, 127}) {
        std::vector<std::pair<float, float>> band(k + 1, {1.0f, 0.0f});
        const auto out = inverse(256, band);
        EXPECT_EQ(out[0], float(2 * k + 1)) << "k=" << k;
        for (int t = 1; t < 256; ++t) {
            double expected = 1.0;
            for (int j = 1; j <= k; ++j)
                expected += 2.0 * std::cos(2.0 * std::numbers::pi * j * t / 256.0);
            ASSERT_NEAR(out[t], expected, 2e-4) << "k=" << k << " t=" << t;
        }
    }
}

// What the transform must not read: entries past n/2 and the imaginary
// parts of the first and (even n) middle bins.
TEST_F(FFTEngineTest, IgnoresEntriesItMustNotRead)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {256, 16, 15}) {
        std::vector<std::pair<float, float>> clean(n / 2 + 1);
        for (auto& v : clean)
            v = {u(rng), u(rng)};
        clean[0].second = 0.0f;
        if (n % 2 == 0)
            clean[n / 2].second = 0.0f;

        auto dirty = clean;
        dirty[0].second = 5.0f;
        if (n % 2 == 0)
            dirty[n / 2].second = -3.0f;
        for (int i = n / 2 + 1; i < n; ++i)
            dirty.push_back({100.0f + i, -50.0f});

        const auto a = inverse(n, clean);
        const auto b = inverse(n, dirty);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "n=" << n;
    }
}

// Hermitian symmetry for odd sizes: X[n-j] = conj(X[j]), no middle bin.
TEST_F(FFTEngineTest, OddSizeFollowsTheDefinition)
{
    const int n = 15;
    std::vector<std::pair<float, float>> x = {{0.5f, 0.0f}, {1.0f, 0.25f}, {0.0f, -2.0f}, {0.0f, 0.0f},
                                              {0.0f, 0.0f}, {0.0f, 0.0f},  {0.0f, 0.0f},  {0.75f, 0.5f}};
    const auto out = inverse(n, x);
    for (int t = 0; t < n; ++t) {
        double expected = x[0].first;
        for (int j = 1; j <= n / 2; ++j) {
            const double a = 2.0 * std::numbers::pi * j * t / n;
            expected += 2.0 * (x[j].first * std::cos(a) - x[j].second * std::sin(a));
        }
        EXPECT_NEAR(out[t], expected, 1e-5) << "t=" << t;
    }
}

TEST_F(FFTEngineTest, RefusesPlansItCannotMake)
{
    const FFTEngine& fft = fftEngine();
    float out[4];
    FFTComplex in[4];
    EXPECT_EQ(fft.planInverseReal(0, in, out), nullptr);
    EXPECT_EQ(fft.planInverseReal(-4, in, out), nullptr);
    EXPECT_EQ(fft.planInverseReal(4, nullptr, out), nullptr);
    EXPECT_EQ(fft.planInverseReal(4, in, nullptr), nullptr);
}

// A library that is missing, or loads but lacks entry points: nothing is
// taken from it (the stub's functions abort if called), nothing is printed,
// and the built-in engine goes on working.
TEST_F(FFTEngineTest, AMissingOrIncompleteLibraryKeepsTheBuiltInEngineSilently)
{
    struct Case {
        const char* library;
        const char* what;
    };
    for (const Case c : {Case{"libritmolino-no-such-fft.so.3", "missing"}, Case{STUB_NO_EXECUTE, "no execute"},
                         Case{"libm.so.6", "no FFT at all"}, Case{nullptr, "no name"}}) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool bound = bindFFTWFrom(c.library);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(bound);
        EXPECT_EQ(activeFFTEngine(), FFTEngineKind::Builtin);
        EXPECT_EQ(inverse(8, {{2.0f, 0.0f}})[5], 2.0f);
    }
}

// The real library, where installed: same transform up to float rounding.
TEST_F(FFTEngineTest, LibraryAgreesWithBuiltin)
{
    if (!bindFFTW())
        GTEST_SKIP() << "single-precision FFT library not installed";
    ASSERT_EQ(activeFFTEngine(), FFTEngineKind::Library);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {256, 64, 15}) {
        std::vector<std::pair<float, float>> x(n / 2 + 1);
        for (auto& v : x)
            v = {u(rng), u(rng)};
        x[0].second = 0.0f;
        if (n % 2 == 0)
            x[n / 2].second = 0.0f;
        std::vector<std::pair<float, float>> band(112, {1.0f, 0.0f});

        for (const auto& spectrum : {x, band}) {
            installBuiltinFFT();
            const auto builtin = inverse(n, spectrum);
            ASSERT_TRUE(bindFFTW());
            const auto library = inverse(n, spectrum);
            float scale = 0.0f;
            for (float v : builtin)
                scale = std::max(scale, std::fabs(v));
            for (int t = 0; t < n; ++t)
                ASSERT_NEAR(library[t], builtin[t], 1e-5f * scale * n / 16) << "n=" << n << " t=" << t;
        }
    }
}

} // namespace
