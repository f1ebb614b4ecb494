// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisPipeline.h"
#include "dsp/FIR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int N = 1024;
using Block = std::vector<float>;

// A pipeline on a simulated clock, with every onset that reaches the
// histogram recorded.
struct FrontEnd {
    SimulatedClock clock{0};
    AnalysisPipeline pipeline{clock};
    OnsetDetector& onsetDetector = pipeline.onsetDetector;
    std::vector<OnsetEvent> onsets;

    explicit FrontEnd(int rate = 44100)
    {
        pipeline.histogram.setOnsetObserver(
            [](void* self, uint32_t t, float s) { static_cast<FrontEnd*>(self)->onsets.push_back({t, s}); },
            this);
        pipeline.initAnalysis(rate);
    }

    // Turns the filter into a one-sample delay so a test can choose the
    // filtered signal y directly: y[k] = x[k - 1].
    void bypassFilter()
    {
        std::memset(onsetDetector.filter->taps, 0, sizeof onsetDetector.filter->taps);
        onsetDetector.filter->taps[254] = 1.0f;
    }

    // Feeds the block whose filtered version (through the bypass) is y;
    // y[0] comes from the previous block, which always ends in 0 here.
    void feedFiltered(const Block& y, uint32_t nowMs)
    {
        EXPECT_EQ(y[0], 0.0f);
        Block x(N, 0.0f);
        for (int i = 0; i + 1 < N; ++i)
            x[i] = y[i + 1];
        onsetDetector.process(x.data(), nowMs);
    }
};

Block zeros()
{
    return Block(N, 0.0f);
}

Block spikeAt(int k, float v)
{
    Block y = zeros();
    y[k] = v;
    return y;
}

TEST(FrontEndLevels, HalfTheSpanBetweenExtremesThatStartAtZero)
{
    struct Case {
        const char* name;
        Block block;
        float level;
    };
    Block alternating(N), negative(N, -0.3f), mixed = zeros();
    for (int i = 0; i < N; ++i)
        alternating[i] = i % 2 ? -0.5f : 0.5f;
    mixed[10] = 0.8f;
    mixed[500] = -0.2f;
    const Case cases[] = {{"silence", zeros(), 0.0f},
                          {"constant 0.5", Block(N, 0.5f), 0.25f},
                          {"alternating +-0.5", alternating, 0.5f},
                          {"all negative", negative, 0.15f},
                          {"mixed", mixed, 0.5f}};
    for (const Case& c : cases) {
        FrontEnd fe;
        fe.bypassFilter();
        fe.onsetDetector.process(c.block.data(), 1000);
        EXPECT_EQ(fe.onsetDetector.blockLevel->last, c.level) << c.name;
    }
}

TEST(FrontEndLevels, FilteredLevelMeasuresTheFilterOutput)
{
    FrontEnd fe;
    fe.bypassFilter();
    Block y = zeros();
    y[100] = 0.03f;
    y[200] = -0.05f;
    fe.feedFiltered(y, 1000);
    EXPECT_EQ(fe.onsetDetector.filteredLevel->last, float((0.03f - -0.05f) * 0.5));
}

// (rate / 1024) / 2 blocks, about half a second; the means start from zero.
TEST(FrontEndLevels, WindowLengthsAndGrowingMeans)
{
    const std::pair<int, int> lengths[] = {{11025, 5}, {22050, 10}, {32000, 15},
                                           {44100, 21}, {48000, 23}, {96000, 46}};
    for (auto [rate, length] : lengths) {
        FrontEnd fe(rate);
        ASSERT_EQ(fe.onsetDetector.blockLevel->length, length) << rate;
        ASSERT_EQ(fe.onsetDetector.filteredLevel->length, length) << rate;
        EXPECT_EQ(fe.onsetDetector.blockLevelMean(), 0.0f);
        const Block loud(N, 0.5f);
        fe.onsetDetector.process(loud.data(), 100);
        EXPECT_FLOAT_EQ(fe.onsetDetector.blockLevelMean(), 0.25f / float(length)) << rate;
    }
}

TEST(FrontEndThreshold, AtZeroOnlyAPeakAboveOneTenthIsAnOnset)
{
    {
        FrontEnd fe;
        fe.bypassFilter();
        fe.feedFiltered(spikeAt(300, 0.099f), 5000);
        EXPECT_TRUE(fe.onsets.empty());
        // Not above by more than 0.1: the threshold holds still there, then
        // decays over the rest of the block - from 0, so it stays 0.
        EXPECT_EQ(fe.onsetDetector.onsetThreshold, 0.0);
    }
    {
        FrontEnd fe;
        fe.bypassFilter();
        fe.feedFiltered(spikeAt(300, 0.11f), 5000);
        ASSERT_EQ(fe.onsets.size(), 1u);
        EXPECT_EQ(fe.onsets[0].strength, 0.11f);
        EXPECT_EQ(fe.onsets[0].time, 5000u);
    }
}

// The threshold jumps to 1.5 x the forty-sample peak, which may lie after
// the sample that crossed; then it falls one decay step per quiet sample.
TEST(FrontEndThreshold, JumpsToOneAndAHalfPeaksThenDecays)
{
    FrontEnd fe;
    fe.bypassFilter();
    Block y = zeros();
    y[100] = 0.2f;
    y[139] = 0.4f;  // last sample of the look-ahead
    y[140] = 0.65f; // above the threshold (0.6 less 40 decays) by under 0.1
    fe.feedFiltered(y, 7000);
    ASSERT_EQ(fe.onsets.size(), 1u);
    EXPECT_EQ(fe.onsets[0].strength, 0.4f);

    const double decay = 1.0 / 22050.0;
    EXPECT_DOUBLE_EQ(fe.onsetDetector.thresholdDecay, decay);
    const int quietSamples = N - 1 - 100 - 1; // sample 140 held it
    EXPECT_NEAR(fe.onsetDetector.onsetThreshold, 1.5 * double(0.4f) - quietSamples * decay, 1e-12);

    // One second of silence lowers it by 2.0, and not below 0.
    const double before = fe.onsetDetector.onsetThreshold;
    fe.feedFiltered(zeros(), 7023);
    EXPECT_NEAR(fe.onsetDetector.onsetThreshold, before - N * decay, 1e-12);
    for (int b = 0; b < 30; ++b)
        fe.feedFiltered(zeros(), 7046 + 23 * b);
    EXPECT_EQ(fe.onsetDetector.onsetThreshold, 0.0);
}

TEST(FrontEndThreshold, HoldsWhileTheSignalStaysWithinOneTenthAbove)
{
    FrontEnd fe;
    fe.bypassFilter();
    fe.onsetDetector.onsetThreshold = 0.3;
    Block y(N, 0.35f);
    y[0] = 0.0f;
    fe.feedFiltered(y, 1000);
    EXPECT_TRUE(fe.onsets.empty());
    EXPECT_EQ(fe.onsetDetector.onsetThreshold, 0.3 - 1.0 / 22050.0); // only y[0] was below
}

TEST(FrontEndThreshold, LookAheadStopsAtTheEndOfTheBlock)
{
    FrontEnd fe;
    fe.bypassFilter();
    Block y = zeros();
    y[1000] = 0.2f;
    y[1023] = 0.5f;
    fe.feedFiltered(y, 1000);
    ASSERT_EQ(fe.onsets.size(), 1u);
    EXPECT_EQ(fe.onsets[0].strength, 0.5f);
    EXPECT_NEAR(fe.onsetDetector.onsetThreshold, 1.5 * double(0.5f) - 23 / 22050.0, 1e-12);
}

// The look-ahead starts at the candidate: a larger sample just before it,
// which would make the excess pass, is no longer part of its peak.
TEST(FrontEndThreshold, LookAheadStartsAtTheCandidate)
{
    FrontEnd fe;
    fe.bypassFilter();
    fe.onsetDetector.onsetThreshold = 0.5 + 1.0 / 22050.0; // 0.5 after y[0]
    Block y = zeros();
    y[1] = std::nextafter(0.6f, 0.0f); // 0.1 above at most: holds the threshold
    y[6] = 0.55f;                      // after four decays; y[1] would now pass
    fe.feedFiltered(y, 1000);
    EXPECT_TRUE(fe.onsets.empty());
}

TEST(FrontEndThreshold, SeveralOnsetsInOneBlock)
{
    FrontEnd fe;
    fe.bypassFilter();
    Block y = zeros();
    y[10] = 0.2f;  // threshold to 0.3
    y[200] = 0.5f; // 0.5 - (0.3 - 189 decays) > 0.1
    y[700] = 0.9f;
    fe.feedFiltered(y, 1000);
    ASSERT_EQ(fe.onsets.size(), 3u);
    EXPECT_EQ(fe.onsets[0].time, 999u);
    EXPECT_EQ(fe.onsets[1].time, 1000u);
    EXPECT_NEAR(fe.onsets[1].strength, 0.5 - (0.3 - 189 / 22050.0), 1e-6);
}

// The detector's rules, one sample at a time with a full forty-sample scan,
// against the front end on noisy filtered signals with bursts, quiet spells
// and plateaus: same onsets, same threshold, to the bit.
TEST(FrontEndThreshold, MatchesTheRulesSampleBySample)
{
    struct Rules {
        double t = 0.0, decay = 1.0 / 22050.0;
        std::vector<OnsetEvent> onsets;
        void block(const Block& y, uint32_t now)
        {
            for (int k = 0; k < N; ++k) {
                const float a = std::fabs(y[k]);
                if (a > t) {
                    float peak = 0.0f;
                    for (int j = k; j < std::min(k + 40, N); ++j)
                        peak = std::max(peak, std::fabs(y[j]));
                    if (peak - t > 0.1) {
                        onsets.push_back({now - uint32_t((N - 1 - k) / 1000), float(peak - t)});
                        t = 1.5 * peak;
                    }
                } else {
                    t = t < decay ? 0.0 : t - decay;
                }
            }
        }
    } rules;

    FrontEnd fe;
    fe.bypassFilter();
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int b = 0; b < 400; ++b) {
        const float loudness = 0.03f * float(b % 4);
        Block y(N);
        for (int i = 0; i < N; ++i) {
            y[i] = loudness * u(rng);
            if (u(rng) > 0.997f)
                y[i] = 0.6f * u(rng);
        }
        if (b % 11 == 5)
            std::fill(y.begin() + 100, y.begin() + 900, 0.3f);
        y[0] = 0.0f;
        const uint32_t now = 1000u + 23u * uint32_t(b);
        rules.block(y, now);
        fe.feedFiltered(y, now);
        ASSERT_EQ(fe.onsetDetector.onsetThreshold, rules.t) << "block " << b;
    }
    EXPECT_GT(rules.onsets.size(), 20u);
    ASSERT_EQ(fe.onsets.size(), rules.onsets.size());
    for (std::size_t i = 0; i < rules.onsets.size(); ++i) {
        EXPECT_EQ(fe.onsets[i].time, rules.onsets[i].time) << i;
        EXPECT_EQ(fe.onsets[i].strength, rules.onsets[i].strength) << i;
    }
}

// The divisor is a plain 1000: samples 0..23 of a block step back 1 ms.
TEST(FrontEndTimeStamps, SamplesTwentyThreeAndTwentyFour)
{
    const struct {
        int sample;
        uint32_t now, expected;
    } cases[] = {{23, 10000, 9999}, {24, 10000, 10000}, {1, 10000, 9999}, {1023, 10000, 10000},
                 {1, 0, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        FrontEnd fe;
        fe.bypassFilter();
        fe.feedFiltered(spikeAt(c.sample, 0.5f), c.now);
        ASSERT_EQ(fe.onsets.size(), 1u) << c.sample;
        EXPECT_EQ(fe.onsets[0].time, c.expected) << "sample " << c.sample << " at " << c.now;
    }
}

TEST(FrontEndThreshold, LivesAcrossRestartsWithTheFirstRatesDecay)
{
    FrontEnd fe(44100);
    fe.bypassFilter();
    fe.feedFiltered(spikeAt(1020, 0.8f), 1000);
    ASSERT_EQ(fe.onsets.size(), 1u);
    const double threshold = fe.onsetDetector.onsetThreshold;
    EXPECT_GT(threshold, 1.0);

    fe.pipeline.release();
    EXPECT_EQ(fe.onsetDetector.onsetThreshold, threshold);
    fe.pipeline.initAnalysis(11025);
    EXPECT_EQ(fe.onsetDetector.onsetThreshold, threshold);

    fe.bypassFilter();
    fe.feedFiltered(zeros(), 2000);
    EXPECT_DOUBLE_EQ(fe.onsetDetector.thresholdDecay, 1.0 / 22050.0);
    EXPECT_NEAR(fe.onsetDetector.onsetThreshold, threshold - N / 22050.0, 1e-12);
}

// With the real filter: clicks (one full-scale sample) every half second.
// The filter delays a click's peak by 128 samples; nothing leaves it before
// the sample after the click. From a threshold at 0 a side lobe ahead of the
// peak can already rise 0.1 above it, giving a weak onset and then the strong
// one; at 44100 Hz the threshold left by one click (1.5 x 0.87, less 2.0 per
// second) still stands above the side lobes of the next, so after the first
// click each gives exactly one onset.
TEST(FrontEndOnsets, ClicksThroughTheHighPass)
{
    for (int rate : {11025, 44100, 96000}) {
        FrontEnd fe(rate);
        const long spacing = rate / 2, first = 1000;
        const int blocks = (rate * 4) / N;
        auto stampOf = [&](long sample) {
            const uint64_t b = uint64_t(sample / N);
            return uint32_t((b + 1) * N * 1000 / uint64_t(rate)) - (sample % N <= 23 ? 1u : 0u);
        };
        Block x(N);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < N; ++i) {
                const long n = long(b) * N + i;
                x[i] = (n % spacing == first) ? 1.0f : 0.0f;
            }
            fe.onsetDetector.process(x.data(), uint32_t((uint64_t(b) + 1) * N * 1000 / uint64_t(rate)));
        }
        const long clicks = (long(blocks) * N - 129 - first) / spacing + 1;
        std::size_t next = 0;
        for (long c = 0; c < clicks; ++c) {
            const long click = first + c * spacing;
            std::size_t found = 0;
            for (; next < fe.onsets.size() && fe.onsets[next].time <= stampOf(click + 128); ++next, ++found)
                EXPECT_GE(fe.onsets[next].time, stampOf(click + 1)) << rate << " click " << c;
            EXPECT_GE(found, 1u) << rate << " click " << c;
            EXPECT_LE(found, 2u) << rate << " click " << c;
            if (rate == 44100 && c > 0) {
                EXPECT_EQ(found, 1u) << " click " << c;
            }
        }
        EXPECT_EQ(next, fe.onsets.size()) << rate << ": onsets away from any click";
    }
}

// A broken driver's NaN or infinity is heard as silence: the analysis ends up
// exactly where the same stream with zeros in their place takes it.
TEST(FrontEndInput, NonFiniteSamplesAreSilence)
{
    FrontEnd broken, clean;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Block x(N), z(N);
    for (int b = 0; b < 200; ++b) {
        for (int i = 0; i < N; ++i) {
            const long n = long(b) * N + i;
            const float v = (n % 22050 == 0) ? 0.9f : float(0.01 * std::sin(0.3 * double(n)));
            x[i] = z[i] = v;
            if (b % 17 == 3 && i % 97 == 0)
                x[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf), z[i] = 0.0f;
        }
        if (b == 50)
            std::fill(x.begin(), x.end(), nan), std::fill(z.begin(), z.end(), 0.0f);
        const uint32_t now = uint32_t(b * 23);
        broken.onsetDetector.process(x.data(), now);
        clean.onsetDetector.process(z.data(), now);
    }
    EXPECT_GT(clean.onsets.size(), 5u);
    ASSERT_EQ(broken.onsets.size(), clean.onsets.size());
    for (std::size_t i = 0; i < clean.onsets.size(); ++i) {
        EXPECT_EQ(broken.onsets[i].time, clean.onsets[i].time);
        EXPECT_EQ(broken.onsets[i].strength, clean.onsets[i].strength);
    }
    EXPECT_EQ(broken.onsetDetector.onsetThreshold, clean.onsetDetector.onsetThreshold);
    EXPECT_EQ(broken.onsetDetector.blockLevelMean(), clean.onsetDetector.blockLevelMean());
    EXPECT_EQ(broken.onsetDetector.filteredLevelMean(), clean.onsetDetector.filteredLevelMean());
    EXPECT_TRUE(std::isfinite(broken.onsetDetector.filteredLevelMean()));
    EXPECT_GT(broken.onsetDetector.filteredLevelMean(), 0.0f);
}

// One wild sample (a glitch, a file of unscaled floats) must not deafen the
// detector: a sample beyond full scale is heard as full scale, so the stream
// goes exactly where the same stream with +-1.0 in its place goes, and the
// clicks after it are found again.
TEST(FrontEndInput, SamplesBeyondFullScaleDoNoMoreHarmThanFullScale)
{
    const float huge = std::numeric_limits<float>::max();
    for (const float wild : {1000.0f, 3e38f, -1000.0f, -huge, 1.0000001f}) {
        FrontEnd broken, clipped;
        Block x(N), c(N);
        const int blocks = 8 * 44100 / N; // 8 s, a click of 0.5 every half second
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < N; ++i) {
                const long n = long(b) * N + i;
                x[i] = c[i] = (n % 22050 == 100) ? 0.5f : 0.0f;
            }
            if (b == 50) { // 1.16 s in, between two clicks
                x[200] = wild;
                c[200] = wild > 0 ? 1.0f : -1.0f;
            }
            const uint32_t now = uint32_t((b + 1) * N * 1000 / 44100);
            broken.onsetDetector.process(x.data(), now);
            clipped.onsetDetector.process(c.data(), now);
        }
        ASSERT_EQ(broken.onsets.size(), clipped.onsets.size()) << wild;
        for (std::size_t i = 0; i < clipped.onsets.size(); ++i) {
            EXPECT_EQ(broken.onsets[i].time, clipped.onsets[i].time) << wild;
            EXPECT_EQ(broken.onsets[i].strength, clipped.onsets[i].strength) << wild;
        }
        EXPECT_EQ(broken.onsetDetector.onsetThreshold, clipped.onsetDetector.onsetThreshold) << wild;
        EXPECT_EQ(broken.onsetDetector.blockLevelMean(), clipped.onsetDetector.blockLevelMean()) << wild;
        EXPECT_EQ(broken.onsetDetector.filteredLevelMean(), clipped.onsetDetector.filteredLevelMean()) << wild;

        // The clicks of the last five seconds are all heard.
        const auto late = std::count_if(broken.onsets.begin(), broken.onsets.end(),
                                        [](const OnsetEvent& o) { return o.time >= 3000; });
        EXPECT_GE(late, 9) << wild;
    }
}

TEST(FrontEndInput, BlocksAfterAFailedInitAreSkipped)
{
    FrontEnd fe(44100);
    EXPECT_FALSE(fe.onsetDetector.init(1000)); // too low for a level window
    EXPECT_EQ(fe.onsetDetector.filter, nullptr);
    const Block loud(N, 0.9f);
    fe.onsetDetector.process(loud.data(), 100);
    EXPECT_TRUE(fe.onsets.empty());
    EXPECT_EQ(fe.onsetDetector.blockLevelMean(), 0.0f);
    fe.onsetDetector.release();
    fe.onsetDetector.release(); // twice is harmless
    EXPECT_TRUE(fe.onsetDetector.init(48000));
}

} // namespace
