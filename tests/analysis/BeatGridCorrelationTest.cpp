// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/BeatClock.h"

#include <gtest/gtest.h>

namespace {

constexpr float kPeakWeight = 1.00000095f; // template weight at a lobe centre

struct Correlation {
    float normalised = -1, agreement = -1, raw = -1;
    double offset = -1;
};

class BeatGridCorrelation : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.set(0);
        beatClock.init(44100, 120);
        beatClock.lastBeatMs = kLastBeat;
    }

    Correlation correlate(double periodMs = 500)
    {
        Correlation c;
        beatClock.correlate(&c.normalised, &c.agreement, &c.raw, &c.offset, periodMs);
        return c;
    }

    void onsetsAround(int offsetMs, int beats = 8)
    {
        for (int k = beats - 1; k >= 0; --k)
            beatClock.onsets.push_back({1.0f, uint32_t(kLastBeat + offsetMs - 500 * k)});
    }

    static constexpr uint32_t kLastBeat = 20000;
    SimulatedClock clock;
    BeatClock beatClock{clock};
};

TEST_F(BeatGridCorrelation, OnsetOnTheBeatMatchesAtOffsetZero)
{
    beatClock.onsets.push_back({1.0f, kLastBeat});
    const Correlation c = correlate();
    EXPECT_EQ(beatClock.phaseHistogram[0], 1.0f); // folded twice: at the beat and one period later
    EXPECT_EQ(beatClock.phaseHistogram[125], 1.0f);
    EXPECT_FLOAT_EQ(c.raw, kPeakWeight);
    EXPECT_FLOAT_EQ(c.normalised, kPeakWeight);
    EXPECT_EQ(c.offset, 0.0);
    EXPECT_EQ(c.agreement, 1.0f);
}

TEST_F(BeatGridCorrelation, TemplateHasThreeEqualLobesAQuarterPeriodWide)
{
    beatClock.onsets.push_back({1.0f, kLastBeat});
    correlate();
    // 500 ms: 125 bins a period, lobes of 31 weights at 0, 62 and 125.
    for (int centre : {0, 62, 125})
        EXPECT_FLOAT_EQ(beatClock.beatTemplate[centre], kPeakWeight) << centre;
    EXPECT_NEAR(beatClock.beatTemplate[30], 0.0129f, 1e-4f);
    EXPECT_EQ(beatClock.beatTemplate[31], 0.0f);
    EXPECT_EQ(beatClock.beatTemplate[126], 0.0f);
}

TEST_F(BeatGridCorrelation, FindsOnsetsLateEarlyAndOffTheBeat)
{
    struct Case {
        int offsetMs;
        double bestOffset;
        float agreement;
        float normalised;
    } cases[] = {
        {20, 5, 0.92f, 1.0f},    // late: the template starts 5 bins after the grid
        {-20, 120, 0.92f, 1.0f}, // early: the last lobe of a late start wins over the third lobe of j = 0
        {250, 0, 1.0f, 0.958f},  // half a beat off: the half-beat lobe scores almost as high
    };
    for (const Case& k : cases) {
        SetUp();
        beatClock.onsets.clear();
        onsetsAround(k.offsetMs);
        const Correlation c = correlate();
        EXPECT_EQ(c.offset, k.bestOffset) << k.offsetMs;
        EXPECT_NEAR(c.agreement, k.agreement, 1e-6) << k.offsetMs;
        EXPECT_NEAR(c.normalised, k.normalised, 1e-3) << k.offsetMs;
    }
}

TEST_F(BeatGridCorrelation, OnsetsOlderThan32PeriodsAreDropped)
{
    beatClock.onsets.push_back({1.0f, kLastBeat - 32 * 500 - 1});
    beatClock.onsets.push_back({1.0f, kLastBeat - 32 * 500});
    correlate();
    ASSERT_EQ(beatClock.onsets.size(), 1u);
    EXPECT_EQ(beatClock.onsets.front().time, kLastBeat - 32 * 500);
}

TEST_F(BeatGridCorrelation, NoOnsetsLeavesTheScoreAlone)
{
    Correlation c;
    c.normalised = 0.42f;
    beatClock.correlate(&c.normalised, &c.agreement, &c.raw, &c.offset, 500);
    EXPECT_EQ(c.normalised, 0.42f);
    EXPECT_EQ(c.raw, 0.0f);
    EXPECT_EQ(c.offset, 0.0);
    EXPECT_EQ(c.agreement, 1.0f);
}

} // namespace
