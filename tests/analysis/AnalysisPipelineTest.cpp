// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Pipeline : public ::testing::Test {
protected:
    // Runs one block at time t without the front end.
    void blockAt(uint32_t t)
    {
        clock.set(t);
        pipeline.stepAfterFrontEnd(t);
    }

    SimulatedClock clock;
    AnalysisPipeline pipeline{clock};
    std::vector<float> silence = std::vector<float>(1024, 0.0f);
};

TEST_F(Pipeline, BlocksWithoutOnsetsStillBeatOnTime)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    int beats = 0;
    for (uint32_t t = 23; t <= 5014; t += 23) { // beats at 500, 1000, ... 5000
        clock.set(t);
        pipeline.analyseBlock(silence.data());
        beats += pipeline.takeBeat();
    }
    EXPECT_EQ(beats, 10);
    EXPECT_EQ(pipeline.beatClock.bpm, 120.0f);
}

TEST_F(Pipeline, SeveralBeatsBeforeOneTakeArriveAsOne)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    blockAt(500);
    blockAt(1000);
    EXPECT_TRUE(pipeline.takeBeat());
    EXPECT_FALSE(pipeline.takeBeat());
}

TEST_F(Pipeline, RestartAtAnotherRateStartsTheClockAgainButKeepsTheTrackedTempo)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    for (uint32_t t : {0u, 600u, 1200u, 1800u}) {
        pipeline.addOnset(t, 1.0f);
        blockAt(t + 1);
    }
    ASSERT_EQ(pipeline.histogram.bestTempo, 100.0f);
    pipeline.release();

    clock.set(10000);
    pipeline.initAnalysis(48000);
    EXPECT_EQ(pipeline.beatClock.sampleRate, 48000);
    EXPECT_EQ(pipeline.histogram.sampleRate, 48000);
    EXPECT_EQ(pipeline.beatClock.bpm, 120.0f);
    EXPECT_EQ(pipeline.beatClock.nextBeatMs, 10500.0);
    EXPECT_EQ(pipeline.histogram.tempo, 120.0f);
    EXPECT_EQ(pipeline.histogram.bestTempo, 100.0f);
    EXPECT_FALSE(pipeline.takeBeat());
}

TEST_F(Pipeline, ATapBeforeTheFirstRunChangesNothing)
{
    clock.set(100);
    pipeline.tap();
    EXPECT_TRUE(pipeline.histogram.onsets.empty());
    EXPECT_TRUE(pipeline.beatClock.onsets.empty());
}

TEST_F(Pipeline, ATapIsAnOnsetOfStrengthOneAtTheCurrentTime)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    clock.set(777);
    pipeline.tap();
    ASSERT_EQ(pipeline.histogram.onsets.size(), 1u);
    EXPECT_EQ(pipeline.histogram.onsets.front().time, 777u);
    EXPECT_EQ(pipeline.histogram.onsets.front().strength, 1.0f);
    ASSERT_EQ(pipeline.beatClock.onsets.size(), 1u);
}

// The audio thread raises the flag, the GUI thread takes it: every beat that
// is raised after the previous take is seen by exactly one take.
TEST_F(Pipeline, TheBeatFlagCrossesThreadsWithoutLoss)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    constexpr int kBeats = 200;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread gui([&] {
        while (!done.load()) {
            if (pipeline.takeBeat())
                taken.fetch_add(1);
        }
        if (pipeline.takeBeat())
            taken.fetch_add(1);
    });
    uint32_t t = 0;
    for (int beat = 0; beat < kBeats; ++beat) {
        const int before = taken.load();
        do {
            t += 23;
            blockAt(t);
        } while (!pipeline.beatClock.beatDue);
        while (taken.load() == before) // wait for the GUI to take this beat
            std::this_thread::yield();
    }
    done = true;
    gui.join();
    EXPECT_EQ(taken.load(), kBeats);
}

// Manual operations from the GUI thread while blocks run on another thread:
// serialised by the pipeline's lock (run under a thread sanitizer to see it).
TEST_F(Pipeline, ManualOperationsRunSafelyBesideTheBlockStep)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 3000; ++i) {
            clock.advance(23);
            pipeline.analyseBlock(silence.data());
        }
        done = true;
    });
    while (!done.load()) {
        pipeline.tap();
        pipeline.nudgeLater();
        pipeline.nudgeEarlier();
        pipeline.halveTempo();
        pipeline.doubleTempo();
        pipeline.setLocked(false);
        (void)pipeline.beatClock.phase.load();
        (void)pipeline.onsetDetector.blockLevelMean();
    }
    audio.join();
    EXPECT_GE(pipeline.beatClock.bpm, 30.0f);
    EXPECT_LE(pipeline.beatClock.bpm, 180.0f);
}

} // namespace
