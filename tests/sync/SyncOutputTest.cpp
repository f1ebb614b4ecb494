// SPDX-License-Identifier: GPL-3.0-or-later
// The sync thread's rules on a simulated clock, with scripted snapshots and a
// target that records what it is handed: when beats leave (with predicted
// beats off and on, with offsets), how they are counted, the 20 ms phase
// cadence, when the clock may lead, and that nothing is made while both
// outputs are off.

#include "ScriptedRun.h"
#include "sync/SyncOutput.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

namespace {

struct Record {
    std::vector<SyncBeat> beats;
    std::vector<double> phaseTimes;
    std::vector<float> phases;
};

class RecordingTarget final : public SyncTarget {
public:
    explicit RecordingTarget(Record& r) : record(r) {}
    void beat(const SyncBeat& b) override { record.beats.push_back(b); }
    void phase(double nowMs, float p) override
    {
        record.phaseTimes.push_back(nowMs);
        record.phases.push_back(p);
    }

private:
    Record& record;
};

class SyncRules : public ::testing::Test {
protected:
    SyncRules()
    {
        sync.setOscTarget("osc.udp://127.0.0.1:1/"); // any text: the factory below records
    }

    // Blocks every 23 ms and polls every 2 ms from `fromMs` to `toMs`.
    void run(double fromMs, double toMs, bool blocks = true)
    {
        for (double t = fromMs; t < toMs; t += 1.0)
            scriptedMillisecond(static_cast<uint32_t>(t), clock, pipeline, sync, script, blocks);
    }

    SimulatedClock clock{0};
    AnalysisPipeline pipeline{clock};
    OutputTiming timing;
    ScriptedBeats script;
    Record record;
    int made = 0;
    SyncOutput sync{pipeline, timing, clock,
                    SyncOutput::Factories{nullptr, [this](const std::string&) {
                                              ++made;
                                              return std::make_unique<RecordingTarget>(record);
                                          }}};
};

TEST_F(SyncRules, WithoutPredictionEachBeatLeavesOnceAtTheClocksBeatTime)
{
    run(0, 5100); // beats at 1000, 1500, ... 5000
    ASSERT_EQ(record.beats.size(), 9u);
    for (size_t i = 0; i < record.beats.size(); ++i) {
        EXPECT_EQ(record.beats[i].count, i + 1);
        EXPECT_DOUBLE_EQ(record.beats[i].timeMs, 1000.0 + 500.0 * double(i));
        EXPECT_EQ(record.beats[i].bpm, 120.0f);
        EXPECT_EQ(record.beats[i].tempoConfidence, 0.9f);
        EXPECT_EQ(record.beats[i].beatConfidence, 0.8f);
        EXPECT_EQ(record.beats[i].phaseConfidence, 0.7f);
    }
}

TEST_F(SyncRules, WithPredictionBeatsLeaveAtTheClocksBeatPlusTheOffsetAndNeverTwice)
{
    for (int offset : {-40, 0, 35}) {
        SCOPED_TRACE(offset);
        record = {};
        timing.predict = true;
        timing.offsetMs = offset;
        const double start = 10000.0 * (offset + 100); // a fresh run each time
        script.firstBeatMs = start + 1000;
        run(start, start + 3600); // clock beats at +1000, +1500, ... +3500
        // The first beat that can be predicted is the one after the first
        // counted beat; from then on one per period.
        ASSERT_GE(record.beats.size(), 5u);
        for (size_t i = 1; i < record.beats.size(); ++i)
            EXPECT_DOUBLE_EQ(record.beats[i].timeMs - record.beats[i - 1].timeMs, 500.0);
        for (const SyncBeat& b : record.beats) {
            const double grid = std::fmod(b.timeMs - offset - script.firstBeatMs, 500.0);
            EXPECT_DOUBLE_EQ(grid, 0.0) << b.timeMs;
        }
        run(start + 3600, start + 4300, false); // let sampling end
    }
}

TEST_F(SyncRules, APredictedBeatIsNotSentBeforeItsTime)
{
    timing.predict = true;
    timing.offsetMs = 25;
    std::vector<std::pair<double, double>> sentAt; // (beat time, clock when handed over)
    for (double t = 0; t < 3000; t += 1.0) {
        clock.set(static_cast<uint32_t>(t));
        if (static_cast<uint32_t>(t) % 23 == 0)
            pipeline.publish(script.at(t), false);
        const size_t before = record.beats.size();
        sync.step();
        if (record.beats.size() > before)
            sentAt.emplace_back(record.beats.back().timeMs, t);
    }
    ASSERT_GE(sentAt.size(), 3u);
    // The first can only leave once the clock has counted a beat; from then
    // on each leaves on the first poll at or after its time.
    for (size_t i = 0; i < sentAt.size(); ++i) {
        EXPECT_GE(sentAt[i].second, sentAt[i].first);
        if (i > 0) {
            EXPECT_LE(sentAt[i].second, sentAt[i].first + 1.0);
        }
    }
}

TEST_F(SyncRules, PhaseGoesOutEvery20MsWhileSamplingAndNotAfter)
{
    run(0, 2000);
    const size_t whileSampling = record.phaseTimes.size();
    EXPECT_GE(whileSampling, 99u);
    EXPECT_LE(whileSampling, 101u);
    for (size_t i = 1; i < record.phaseTimes.size(); ++i)
        EXPECT_EQ(record.phaseTimes[i] - record.phaseTimes[i - 1], 20.0) << i;
    for (float p : record.phases) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LT(p, 1.0f);
    }
    run(2000, 4000, false); // the stream stopped: the last block is half a second old at 2.5 s
    EXPECT_LE(record.phaseTimes.size() - whileSampling, 26u);
    EXPECT_LT(record.phaseTimes.back(), 2000.0 + SyncOutput::kSamplingTimeoutMs + 1);
}

// OSC's phase counts up from 0 at the beat, whether it follows the tracker's
// phase (which falls from 1) or the predicted grid.
TEST_F(SyncRules, PhaseCountsUpFromTheBeatWithPredictionOffAndOn)
{
    for (const bool predict : {false, true}) {
        timing.predict = predict;
        record.phaseTimes.clear();
        record.phases.clear();
        run(predict ? 2000 : 0, predict ? 4000 : 2000);
        size_t checked = 0;
        for (size_t i = 0; i < record.phases.size(); ++i) {
            const double t = record.phaseTimes[i];
            if (t < script.firstBeatMs + 30)
                continue;
            const double sinceBeat = std::fmod(t - script.firstBeatMs, script.periodMs) / script.periodMs;
            // A snapshot is up to one 23 ms block old.
            if (sinceBeat < 0.05)
                continue;
            EXPECT_NEAR(record.phases[i], sinceBeat, 0.05) << "predict " << predict << " at " << t << " ms";
            ++checked;
        }
        EXPECT_GT(checked, 40u) << "predict " << predict;
    }
}

TEST_F(SyncRules, ANewRunCountsBeatsFromOneAgain)
{
    run(0, 2100); // beats at 1000, 1500, 2000
    ASSERT_EQ(record.beats.size(), 3u);
    run(2100, 3000, false);
    script.firstBeatMs = 4000;
    run(3000, 4600); // the new run's pipeline counts from 0 again
    ASSERT_EQ(record.beats.size(), 5u);
    EXPECT_EQ(record.beats[3].count, 1u);
    EXPECT_EQ(record.beats[4].count, 2u);
}

// Leading is the tracker's own verdict, not a reading of its figures: the
// enhanced tracker's phase confidence sits near 0.26 on a locked drum loop.
TEST_F(SyncRules, TheBeatLeadsOnlyWhenTheTrackerSaysItIsConfident)
{
    struct Case {
        float tdc, sc;
        bool confident;
    };
    const Case cases[] = {{0.9f, 0.26f, true}, {0.9f, 0.9f, false}, {0.1f, 0.1f, true}};
    double start = 0;
    for (const Case& c : cases) {
        record = {};
        script.tdc = c.tdc;
        script.sc = c.sc;
        script.confident = c.confident;
        script.firstBeatMs = start + 1000;
        run(start, start + 1100);
        ASSERT_EQ(record.beats.size(), 1u);
        EXPECT_EQ(record.beats[0].confident, c.confident) << c.tdc << " " << c.sc;
        run(start + 1100, start + 2000, false);
        start += 10000;
    }
}

TEST_F(SyncRules, NothingIsMadeOrSentWhileBothOutputsAreOff)
{
    sync.setOscTarget("");
    run(0, 3000);
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(record.beats.empty());
    EXPECT_EQ(sync.statusText(), "");
    sync.setOscTarget("osc.udp://127.0.0.1:9/");
    run(3000, 3100);
    EXPECT_EQ(made, 1);
}

TEST(SyncOscUrls, OnlyUdpUrlsWithHostAndPortAreTargets)
{
    struct Case {
        const char* url;
        bool valid;
    };
    const Case cases[] = {{"", true},
                          {"osc.udp://127.0.0.1:9000/", true},
                          {"osc.udp://localhost:9000", true},
                          {"osc.udp://example.invalid:7000/", true},
                          {"osc.tcp://127.0.0.1:7000/", false},
                          {"127.0.0.1:9000", false},
                          {"osc.udp://", false},
                          {"osc.udp://:9000/", false},
                          {"osc.udp://127.0.0.1/", false},
                          {"osc.udp://127.0.0.1:0/", false},
                          {"osc.udp://127.0.0.1:70000/", false},
                          {"osc.udp://[::1]:9000/", true},
                          {"http://127.0.0.1:9000/", false},
                          {"osc.unix:///tmp/socket", false}};
    for (const Case& c : cases)
        EXPECT_EQ(SyncOutput::validOscUrl(c.url), c.valid) << c.url;
}

} // namespace
