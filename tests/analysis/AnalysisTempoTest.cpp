#include "analysis/AnalysisTempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class BeatClock : public ::testing::Test {
protected:
    void start(float bpm = 120, uint32_t t0 = 1000)
    {
        clock.set(t0);
        tempo.init(44100, bpm);
    }

    SimulatedClock clock;
    AnalysisTempo tempo{clock};
};

TEST_F(BeatClock, BeatsFallDueOnTimeAndThePhaseFallsBetweenThem)
{
    start(120, 1000);
    EXPECT_EQ(tempo.periodMs, 500.0);
    EXPECT_EQ(tempo.nextBeatMs, 1500.0);
    EXPECT_EQ(tempo.followingBeatMs, 2000.0);

    EXPECT_FALSE(tempo.process(1499));
    EXPECT_TRUE(tempo.process(1500));
    EXPECT_TRUE(tempo.beatDue);
    EXPECT_EQ(tempo.phase, 1.0f);
    EXPECT_EQ(tempo.lastBeatMs, 1500.0);
    EXPECT_EQ(tempo.nextBeatMs, 2000.0);
    EXPECT_EQ(tempo.followingBeatMs, 2500.0);

    EXPECT_FALSE(tempo.process(1500)); // at the last beat: at least 1 ms has run
    EXPECT_FLOAT_EQ(tempo.phase, 1.0f - 1.0f / 500);
    EXPECT_FALSE(tempo.process(1750));
    EXPECT_FLOAT_EQ(tempo.phase, 0.5f);
    EXPECT_FALSE(tempo.beatDue);
}

TEST_F(BeatClock, ALateClockCatchesUpOneBeatPerBlock)
{
    start(120, 0);
    EXPECT_TRUE(tempo.process(1600)); // beats at 500, 1000 and 1500 are all due
    EXPECT_TRUE(tempo.process(1601));
    EXPECT_TRUE(tempo.process(1602));
    EXPECT_FALSE(tempo.process(1603));
}

TEST_F(BeatClock, FineSearchStartsFromTheOldLowerBoundAndAdoptsNothingWithoutOnsets)
{
    start(120, 0);
    tempo.process(23);
    ASSERT_TRUE(tempo.searching);
    // The first trial was init's 125 BPM bound, not the new 120.5 BPM one.
    EXPECT_DOUBLE_EQ(tempo.searchPeriodMs, 60000 / (125 - 0.05));
    EXPECT_NEAR(tempo.searchLowMs, 497.93, 0.01);
    EXPECT_NEAR(tempo.searchHighMs, 502.09, 0.01);

    int blocks = 1;
    while (tempo.searching) {
        tempo.process(23 + 23 * blocks);
        ++blocks;
    }
    EXPECT_EQ(blocks, 111); // 125 down to 119.5 BPM in 0.05 BPM steps
    EXPECT_EQ(tempo.periodMs, 500.0);

    tempo.process(5000); // confidence still 0: the next sweep starts at 120.5 BPM
    EXPECT_TRUE(tempo.searching);
    EXPECT_DOUBLE_EQ(tempo.searchPeriodMs, 60000 / (60000 / (60000 / 120.5) - 0.05));
}

TEST_F(BeatClock, ASearchAdoptsOnlyAStrictlyBetterPeriod)
{
    struct Case {
        float currentConfidence;
        bool adopts;
    } cases[] = {{0.5f, false}, {0.49f, true}};
    for (const Case& k : cases) {
        start(120, 0);
        tempo.searching = true;
        tempo.searchHighMs = 520;
        tempo.searchPeriodMs = 519.9; // the last trial
        tempo.searchBestPeriodMs = 510;
        tempo.searchBestScore = 0.5f;
        tempo.searchBestOffset = 5; // 20 ms late
        tempo.correlationConfidence = k.currentConfidence;
        tempo.process(100);
        EXPECT_FALSE(tempo.searching);
        if (k.adopts) {
            EXPECT_EQ(tempo.periodMs, 510.0);
            EXPECT_EQ(tempo.correlationConfidence, 0.5f);
            EXPECT_EQ(tempo.followingBeatMs, 500.0 + 510 + 20); // next beat keeps its time
            EXPECT_EQ(tempo.bpm, 120.0f);                       // refreshed by the next onset only
        } else {
            EXPECT_EQ(tempo.periodMs, 500.0);
            EXPECT_EQ(tempo.followingBeatMs, 1000.0);
        }
    }
}

TEST_F(BeatClock, EveryOnsetPullsTheFollowingBeatTwoMilliseconds)
{
    // No dead band: the threshold is +10 ms on both sides.
    struct Case {
        int offsetMs;
        double shift;
    } cases[] = {{0, -2}, {8, -2}, {12, +2}, {20, +2}, {-20, -2}};
    for (const Case& k : cases) {
        start(120, 10000);
        tempo.process(10500); // first beat at 10500
        const double following = tempo.followingBeatMs;
        tempo.addOnset(uint32_t(10500 + k.offsetMs), 1.0f);
        EXPECT_EQ(tempo.followingBeatMs - following, k.shift) << k.offsetMs;
        EXPECT_EQ(tempo.bpm, 120.0f);
    }
}

TEST_F(BeatClock, NudgesMoveTheBeatAfterNextByHalfAPeriod)
{
    start(120, 0);
    tempo.nudgeEarlier();
    EXPECT_EQ(tempo.nextBeatMs, 500.0);
    EXPECT_EQ(tempo.followingBeatMs, 750.0);
    tempo.nudgeLater();
    tempo.nudgeLater();
    EXPECT_EQ(tempo.followingBeatMs, 1250.0);
}

TEST_F(BeatClock, HalvingAndDoublingStayWithin30And180Bpm)
{
    struct Case {
        float bpm;
        bool halve;
        double periodAfter;
    } cases[] = {
        {50, true, 1200},   // 25 BPM is out of range: the tempo stays, only the search runs
        {120, true, 1000},  //
        {100, false, 600},  // 200 BPM is out of range
        {90, false, 60000 / 90.0f / 2},
    };
    for (const Case& k : cases) {
        start(k.bpm, 0);
        if (k.halve)
            tempo.halveTempo();
        else
            tempo.doubleTempo();
        EXPECT_DOUBLE_EQ(tempo.periodMs, k.periodAfter) << k.bpm;
        EXPECT_TRUE(tempo.searching);
        const double around = 60000.0 / int(k.periodAfter);
        EXPECT_DOUBLE_EQ(tempo.searchLowMs, std::max(60000 / (around + 2.5), AnalysisTempo::kShortestPeriodMs));
        EXPECT_EQ(tempo.bpm, k.bpm); // the published tempo follows at the next onset
    }
    EXPECT_NEAR(60000 / tempo.periodMs, 180.0, 1e-4); // 90 doubled is allowed
}

TEST_F(BeatClock, LockSuppressesAutomaticSearchesButNotManualOnes)
{
    start(120, 0);
    tempo.setLocked(true);
    tempo.process(23);
    EXPECT_FALSE(tempo.searching); // confidence 0, but locked
    tempo.retarget(600);
    EXPECT_FALSE(tempo.searching);

    tempo.doubleTempo();
    ASSERT_TRUE(tempo.searching);
    for (uint32_t t = 46; tempo.searching; t += 23)
        tempo.process(t);
    SUCCEED();

    // Init keeps the lock.
    tempo.init(44100, 120);
    EXPECT_TRUE(tempo.locked);
}

TEST_F(BeatClock, RetargetInsideARunningSearchIsIgnored)
{
    start(120, 0);
    tempo.startSearch(600);
    const double low = tempo.searchLowMs;
    tempo.process(23);
    const double trial = tempo.searchPeriodMs;
    tempo.retarget(600);
    EXPECT_EQ(tempo.searchPeriodMs, trial);
    tempo.retarget(400); // outside: restart around it
    EXPECT_NE(tempo.searchLowMs, low);
    EXPECT_NEAR(tempo.searchPeriodMs, 60000 / (150 + 2.5), 1e-9);
}

TEST_F(BeatClock, ATapBeforeTheFirstInitChangesNothing)
{
    tempo.addOnset(100, 1.0f);
    tempo.halveTempo();
    tempo.doubleTempo();
    EXPECT_TRUE(tempo.onsets.empty());
    EXPECT_EQ(tempo.periodMs, 0.0);
}

// The 32-bit millisecond clock wraps after ~49.7 days of uptime; a running
// install must keep beating, and keep following onsets, across the wrap.
TEST_F(BeatClock, KeepsBeatingAcrossTheWrapOfThe32BitClock)
{
    const uint32_t t0 = 0xFFFFFFFFu - 10000;
    start(120, t0);
    tempo.setLocked(true); // keep the period still so the beat grid is exact
    std::vector<double> beats;
    uint32_t now = t0;
    for (int block = 0; block < 900; ++block) { // ~20 s, wrapping after ~10 s
        now += 23;
        if (block % 22 == 0) // an onset on every beat grid point near now
            tempo.addOnset(uint32_t(t0 + 500 * ((now - t0) / 500)), 1.0f);
        if (tempo.process(now))
            beats.push_back(tempo.lastBeatMs);
    }
    ASSERT_GE(beats.size(), 38u);
    EXPECT_GT(beats.back(), 4294967296.0); // the timeline kept counting past 2^32
    for (size_t i = 1; i < beats.size(); ++i)
        EXPECT_NEAR(beats[i] - beats[i - 1], 500, 30) << i;
    EXPECT_GT(tempo.correlationConfidence, 0.2f);
}

} // namespace
