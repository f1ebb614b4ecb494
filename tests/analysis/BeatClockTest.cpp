// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/BeatClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class BeatClockTest : public ::testing::Test {
protected:
    void start(float bpm = 120, uint32_t t0 = 1000)
    {
        clock.set(t0);
        beatClock.init(44100, bpm);
    }

    SimulatedClock clock;
    BeatClock beatClock{clock};
};

TEST_F(BeatClockTest, BeatsFallDueOnTimeAndThePhaseFallsBetweenThem)
{
    start(120, 1000);
    EXPECT_EQ(beatClock.periodMs, 500.0);
    EXPECT_EQ(beatClock.nextBeatMs, 1500.0);
    EXPECT_EQ(beatClock.followingBeatMs, 2000.0);

    EXPECT_FALSE(beatClock.process(1499));
    EXPECT_TRUE(beatClock.process(1500));
    EXPECT_TRUE(beatClock.beatDue);
    EXPECT_EQ(beatClock.phase, 1.0f);
    EXPECT_EQ(beatClock.lastBeatMs, 1500.0);
    EXPECT_EQ(beatClock.nextBeatMs, 2000.0);
    EXPECT_EQ(beatClock.followingBeatMs, 2500.0);

    EXPECT_FALSE(beatClock.process(1500)); // at the last beat: at least 1 ms has run
    EXPECT_FLOAT_EQ(beatClock.phase, 1.0f - 1.0f / 500);
    EXPECT_FALSE(beatClock.process(1750));
    EXPECT_FLOAT_EQ(beatClock.phase, 0.5f);
    EXPECT_FALSE(beatClock.beatDue);
}

TEST_F(BeatClockTest, ALateClockCatchesUpOneBeatPerBlock)
{
    start(120, 0);
    EXPECT_TRUE(beatClock.process(1600)); // beats at 500, 1000 and 1500 are all due
    EXPECT_TRUE(beatClock.process(1601));
    EXPECT_TRUE(beatClock.process(1602));
    EXPECT_FALSE(beatClock.process(1603));
}

TEST_F(BeatClockTest, FineSearchStartsFromTheOldLowerBoundAndAdoptsNothingWithoutOnsets)
{
    start(120, 0);
    beatClock.process(23);
    ASSERT_TRUE(beatClock.searching);
    // The first trial was init's 125 BPM bound, not the new 120.5 BPM one.
    EXPECT_DOUBLE_EQ(beatClock.searchPeriodMs, 60000 / (125 - 0.05));
    EXPECT_NEAR(beatClock.searchLowMs, 497.93, 0.01);
    EXPECT_NEAR(beatClock.searchHighMs, 502.09, 0.01);

    int blocks = 1;
    while (beatClock.searching) {
        beatClock.process(23 + 23 * blocks);
        ++blocks;
    }
    EXPECT_EQ(blocks, 111); // 125 down to 119.5 BPM in 0.05 BPM steps
    EXPECT_EQ(beatClock.periodMs, 500.0);

    beatClock.process(5000); // confidence still 0: the next sweep starts at 120.5 BPM
    EXPECT_TRUE(beatClock.searching);
    EXPECT_DOUBLE_EQ(beatClock.searchPeriodMs, 60000 / (60000 / (60000 / 120.5) - 0.05));
}

TEST_F(BeatClockTest, ASearchAdoptsOnlyAStrictlyBetterPeriod)
{
    struct Case {
        float currentConfidence;
        bool adopts;
    } cases[] = {{0.5f, false}, {0.49f, true}};
    for (const Case& k : cases) {
        start(120, 0);
        beatClock.searching = true;
        beatClock.searchHighMs = 520;
        beatClock.searchPeriodMs = 519.9; // the last trial
        beatClock.searchBestPeriodMs = 510;
        beatClock.searchBestScore = 0.5f;
        beatClock.searchBestOffset = 5; // 20 ms late
        beatClock.correlationConfidence = k.currentConfidence;
        beatClock.process(100);
        EXPECT_FALSE(beatClock.searching);
        if (k.adopts) {
            EXPECT_EQ(beatClock.periodMs, 510.0);
            EXPECT_EQ(beatClock.correlationConfidence, 0.5f);
            EXPECT_EQ(beatClock.followingBeatMs, 500.0 + 510 + 20); // next beat keeps its time
            EXPECT_EQ(beatClock.bpm, 120.0f);                       // refreshed by the next onset only
        } else {
            EXPECT_EQ(beatClock.periodMs, 500.0);
            EXPECT_EQ(beatClock.followingBeatMs, 1000.0);
        }
    }
}

TEST_F(BeatClockTest, EveryOnsetPullsTheFollowingBeatTwoMilliseconds)
{
    // No dead band: the threshold is +10 ms on both sides.
    struct Case {
        int offsetMs;
        double shift;
    } cases[] = {{0, -2}, {8, -2}, {12, +2}, {20, +2}, {-20, -2}};
    for (const Case& k : cases) {
        start(120, 10000);
        beatClock.process(10500); // first beat at 10500
        const double following = beatClock.followingBeatMs;
        beatClock.addOnset(uint32_t(10500 + k.offsetMs), 1.0f);
        EXPECT_EQ(beatClock.followingBeatMs - following, k.shift) << k.offsetMs;
        EXPECT_EQ(beatClock.bpm, 120.0f);
    }
}

TEST_F(BeatClockTest, NudgesMoveTheBeatAfterNextByHalfAPeriod)
{
    start(120, 0);
    beatClock.nudgeEarlier();
    EXPECT_EQ(beatClock.nextBeatMs, 500.0);
    EXPECT_EQ(beatClock.followingBeatMs, 750.0);
    beatClock.nudgeLater();
    beatClock.nudgeLater();
    EXPECT_EQ(beatClock.followingBeatMs, 1250.0);
}

TEST_F(BeatClockTest, PressingEarlierSeveralTimesWithinABeatNeverAddsABeat)
{
    // At 120 BPM from 0 the next beat is at 500 ms; blocks every 23 ms. One
    // press brings the beat after it to 750 ms; more presses before the next
    // beat once scheduled it at or before 500 ms, so it fired in the block
    // after that beat.
    struct Case {
        int presses;
        std::vector<uint32_t> beatBlocks;
        double followingAfterPresses;
    } cases[] = {
        {1, {506, 759, 1265}, 750},
        {2, {506, 759, 1265}, 750},
        {3, {506, 759, 1265}, 750},
        {6, {506, 759, 1265}, 750},
    };
    for (const Case& k : cases) {
        start(120, 0);
        for (int i = 0; i < k.presses; ++i)
            beatClock.nudgeEarlier();
        EXPECT_EQ(beatClock.nextBeatMs, 500.0) << k.presses;
        EXPECT_EQ(beatClock.followingBeatMs, k.followingAfterPresses) << k.presses;
        std::vector<uint32_t> beats;
        for (uint32_t now = 23; now <= 1300; now += 23)
            if (beatClock.process(now))
                beats.push_back(now);
        EXPECT_EQ(beats, k.beatBlocks) << k.presses << " presses";
    }
}

TEST_F(BeatClockTest, APressEarlierInEachBeatMovesEachBeatAfterNext)
{
    start(120, 0);
    beatClock.nudgeEarlier();
    EXPECT_TRUE(beatClock.process(500));
    beatClock.nudgeEarlier(); // next at 750, the one after it from 1250 to 1000
    EXPECT_EQ(beatClock.nextBeatMs, 750.0);
    EXPECT_EQ(beatClock.followingBeatMs, 1000.0);
    // An onset's pull brought it closer than half a period: it stays.
    beatClock.followingBeatMs = 980.0;
    beatClock.nudgeEarlier();
    EXPECT_EQ(beatClock.followingBeatMs, 980.0);
}

TEST_F(BeatClockTest, HalvingAndDoublingStayWithin30And180Bpm)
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
            beatClock.halveTempo();
        else
            beatClock.doubleTempo();
        EXPECT_DOUBLE_EQ(beatClock.periodMs, k.periodAfter) << k.bpm;
        EXPECT_TRUE(beatClock.searching);
        const double around = 60000.0 / int(k.periodAfter);
        EXPECT_DOUBLE_EQ(beatClock.searchLowMs, std::max(60000 / (around + 2.5), BeatClock::kShortestPeriodMs));
        EXPECT_EQ(beatClock.bpm, k.bpm); // the published tempo follows at the next onset
    }
    EXPECT_NEAR(60000 / beatClock.periodMs, 180.0, 1e-4); // 90 doubled is allowed
}

TEST_F(BeatClockTest, LockSuppressesAutomaticSearchesButNotManualOnes)
{
    start(120, 0);
    beatClock.setLocked(true);
    beatClock.process(23);
    EXPECT_FALSE(beatClock.searching); // confidence 0, but locked
    beatClock.retarget(600);
    EXPECT_FALSE(beatClock.searching);

    beatClock.doubleTempo();
    ASSERT_TRUE(beatClock.searching);
    for (uint32_t t = 46; beatClock.searching; t += 23)
        beatClock.process(t);
    SUCCEED();

    // Init keeps the lock.
    beatClock.init(44100, 120);
    EXPECT_TRUE(beatClock.locked);
}

TEST_F(BeatClockTest, RetargetInsideARunningSearchIsIgnored)
{
    start(120, 0);
    beatClock.startSearch(600);
    const double low = beatClock.searchLowMs;
    beatClock.process(23);
    const double trial = beatClock.searchPeriodMs;
    beatClock.retarget(600);
    EXPECT_EQ(beatClock.searchPeriodMs, trial);
    beatClock.retarget(400); // outside: restart around it
    EXPECT_NE(beatClock.searchLowMs, low);
    EXPECT_NEAR(beatClock.searchPeriodMs, 60000 / (150 + 2.5), 1e-9);
}

TEST_F(BeatClockTest, ATapBeforeTheFirstInitChangesNothing)
{
    beatClock.addOnset(100, 1.0f);
    beatClock.halveTempo();
    beatClock.doubleTempo();
    EXPECT_TRUE(beatClock.onsets.empty());
    EXPECT_EQ(beatClock.periodMs, 0.0);
}

// The 32-bit millisecond clock wraps after ~49.7 days of uptime; a running
// install must keep beating, and keep following onsets, across the wrap.
TEST_F(BeatClockTest, KeepsBeatingAcrossTheWrapOfThe32BitClock)
{
    const uint32_t t0 = 0xFFFFFFFFu - 10000;
    start(120, t0);
    beatClock.setLocked(true); // keep the period still so the beat grid is exact
    std::vector<double> beats;
    uint32_t now = t0;
    for (int block = 0; block < 900; ++block) { // ~20 s, wrapping after ~10 s
        now += 23;
        if (block % 22 == 0) // an onset on every beat grid point near now
            beatClock.addOnset(uint32_t(t0 + 500 * ((now - t0) / 500)), 1.0f);
        if (beatClock.process(now))
            beats.push_back(beatClock.lastBeatMs);
    }
    ASSERT_GE(beats.size(), 38u);
    EXPECT_GT(beats.back(), 4294967296.0); // the timeline kept counting past 2^32
    for (size_t i = 1; i < beats.size(); ++i)
        EXPECT_NEAR(beats[i] - beats[i - 1], 500, 30) << i;
    EXPECT_GT(beatClock.correlationConfidence, 0.2f);
}

} // namespace
