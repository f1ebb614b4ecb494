// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/TempoHistogram.h"
#include "analysis/BeatClock.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// A fresh clock and histogram; the tracker survives init, so table cases
// each need their own.
struct Analysers {
    Analysers()
    {
        beatClock.init(44100, 120);
        histogram.init();
    }
    SimulatedClock clock{0};
    BeatClock beatClock{clock};
    TempoHistogram histogram{beatClock};
};

class TempoHistogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.set(0);
        beatClock.init(44100, 120);
        histogram.init();
    }

    void onsets(std::initializer_list<uint32_t> times, uint32_t now)
    {
        for (uint32_t t : times)
            histogram.addOnset(t, 1.0f);
        histogram.process(now);
    }

    SimulatedClock clock;
    BeatClock beatClock{clock};
    TempoHistogram histogram{beatClock};
};

TEST_F(TempoHistogramTest, PairsVoteForEveryTempoTheirIntervalCanMean)
{
    struct Case {
        std::initializer_list<uint32_t> times;
        bool normalised; // some bins differ, so the peak is scaled to 1
        float estimate;
        float confidence;
    } cases[] = {
        {{0, 500}, false, 120, 0}, // all positive bins equal: no confidence
        {{0, 500, 1000}, true, 120, 0.9973f}, // bins 60, 120, 180 get 1, 3, 1
        {{0, 1000}, false, 60, 0},      // 60, 120, 180 tie: the lower tempo wins
        {{0, 0, 400}, false, 150, 0},   // the pair at equal times adds nothing
        {{0, 90}, false, 120, 0},       // 667 BPM and up: no vote, the estimate keeps the current tempo
    };
    for (const Case& k : cases) {
        Analysers a;
        for (uint32_t t : k.times)
            a.histogram.addOnset(t, 1.0f);
        a.histogram.process(2000);
        EXPECT_EQ(a.histogram.tempo, k.estimate) << *k.times.begin() << ".." << *(k.times.end() - 1);
        EXPECT_NEAR(a.histogram.histogramConfidence, k.confidence, 1e-4);
        if (k.normalised) {
            EXPECT_EQ(a.histogram.histogram[int(k.estimate)], 1.0f);
        }
    }
}

TEST_F(TempoHistogramTest, OnsetsExpireAtTenSeconds)
{
    histogram.addOnset(0, 1.0f);
    histogram.addOnset(1, 1.0f);
    histogram.process(9999);
    EXPECT_EQ(histogram.onsets.size(), 2u);
    histogram.process(10000);
    EXPECT_EQ(histogram.onsets.size(), 1u);
    EXPECT_EQ(histogram.onsets.front().time, 1u);
}

TEST_F(TempoHistogramTest, AReversedPairVotesForNothing)
{
    onsets({1000, 500}, 2000);
    EXPECT_EQ(histogram.histogramConfidence, 0.0f);
    EXPECT_EQ(histogram.tempo, 120.0f); // no vote: the estimate keeps the current tempo
}

TEST_F(TempoHistogramTest, RebuildsOnlyWhenTheCountChanges)
{
    onsets({0, 500}, 600);
    const int score = histogram.bestScore;
    histogram.process(700);
    EXPECT_EQ(histogram.bestScore, score);
    onsets({1000}, 1100);
    EXPECT_EQ(histogram.bestScore, score + 1);
}

TEST_F(TempoHistogramTest, TrackerConfirmsMovesOrChallengesTheLeader)
{
    struct Case {
        float estimate;
        float leaderAfter;
        int scoreAfter;
        int challengerSlot; // -1: none seeded or confirmed
    } cases[] = {
        {121.5f, 120.75f, 6, -1},
        {60, 120, 6, -1},  // half the leader confirms it
        {240, 120, 6, -1}, // so does double
        {90, 120, 5, 0},   // far away: a challenger is seeded, the leader's score stays
    };
    for (const Case& k : cases) {
        Analysers a;
        a.histogram.bestTempo = 120;
        a.histogram.bestScore = 5;
        a.histogram.candidateScore[1] = 3;
        a.histogram.candidateTempo[1] = 150;
        a.histogram.track(k.estimate);
        EXPECT_EQ(a.histogram.bestTempo, k.leaderAfter) << k.estimate;
        EXPECT_EQ(a.histogram.bestScore, k.scoreAfter) << k.estimate;
        EXPECT_EQ(a.histogram.candidateScore[1], 2) << k.estimate; // every non-matching challenger decays
        if (k.challengerSlot >= 0) {
            EXPECT_EQ(a.histogram.candidateTempo[k.challengerSlot], k.estimate);
            EXPECT_EQ(a.histogram.candidateScore[k.challengerSlot], 0);
        }
    }
}

TEST_F(TempoHistogramTest, AChallengerReachingTheLeadersScoreTakesOver)
{
    histogram.bestTempo = 120;
    histogram.bestScore = 3;
    histogram.candidateTempo[2] = 90;
    histogram.candidateScore[2] = 2;
    histogram.track(91);
    EXPECT_EQ(histogram.bestTempo, 90.5f);
    EXPECT_EQ(histogram.bestScore, 3);
    EXPECT_EQ(histogram.candidateTempo[2], 120.0f);
    EXPECT_EQ(histogram.candidateScore[2], 3);
}

TEST_F(TempoHistogramTest, FirstRebuildPromotesItsEstimateAtOnce)
{
    onsets({0, 500}, 600);
    EXPECT_EQ(histogram.bestTempo, 120.0f);
    EXPECT_EQ(histogram.bestScore, 0);
}

TEST_F(TempoHistogramTest, SteadyDisagreementRetargetsTheClockAfterOneSecond)
{
    // 100 BPM onsets while the clock stays at 120.
    onsets({0, 600}, 600);
    EXPECT_EQ(histogram.stableMs, 0u); // the tempo moved from 0 to 100: not steady yet
    onsets({1200}, 1200);
    EXPECT_EQ(histogram.stableMs, 600u);
    EXPECT_FALSE(beatClock.searching);
    onsets({1800}, 1800);
    EXPECT_EQ(histogram.stableMs, 0u);
    ASSERT_TRUE(beatClock.searching); // retarget(600): +-2.5 BPM around 100
    EXPECT_DOUBLE_EQ(beatClock.searchLowMs, 60000 / 102.5);
    EXPECT_DOUBLE_EQ(beatClock.searchHighMs, 60000 / 97.5);
}

TEST_F(TempoHistogramTest, TrackerCarriesOverARestart)
{
    onsets({0, 600, 1200}, 1200);
    ASSERT_EQ(histogram.bestTempo, 100.0f);
    const int score = histogram.bestScore;

    clock.set(50000);
    beatClock.init(48000, 120);
    histogram.init();
    EXPECT_EQ(histogram.tempo, 120.0f);
    EXPECT_TRUE(histogram.onsets.empty());
    EXPECT_EQ(histogram.bestTempo, 100.0f);
    EXPECT_EQ(histogram.bestScore, score);

    // The first rebuild of the new run counts all the time since the last
    // one, so the carried tempo retargets the clock at once.
    onsets({50000, 50600}, 50600);
    EXPECT_TRUE(beatClock.searching);
    EXPECT_DOUBLE_EQ(beatClock.searchLowMs, 60000 / 102.5);
}

} // namespace
