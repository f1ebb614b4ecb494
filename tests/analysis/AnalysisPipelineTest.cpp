// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisPipeline.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <limits>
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
        pipeline.feedOnset(t, 1.0f);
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

TEST_F(Pipeline, PressesMadeBeforeARunStartsDoNotActOnIt)
{
    clock.set(100);
    pipeline.tap();
    pipeline.halveTempo();
    pipeline.setLocked(true);
    pipeline.initAnalysis(44100);
    blockAt(123);
    EXPECT_TRUE(pipeline.histogram.onsets.empty());
    EXPECT_EQ(pipeline.beatClock.periodMs, 500.0);
    EXPECT_FALSE(pipeline.beatClock.locked);
}

TEST_F(Pipeline, ATapKeepsTheTimeOfThePressAndActsAtTheNextBlock)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    clock.set(777);
    pipeline.tap();
    EXPECT_TRUE(pipeline.histogram.onsets.empty()) << "nothing acts between blocks";
    blockAt(800);
    ASSERT_EQ(pipeline.histogram.onsets.size(), 1u);
    EXPECT_EQ(pipeline.histogram.onsets.front().time, 777u);
    EXPECT_EQ(pipeline.histogram.onsets.front().strength, 1.0f);
    ASSERT_EQ(pipeline.beatClock.onsets.size(), 1u);
}

TEST_F(Pipeline, ManualOperationsApplyInTheOrderTheyWereMade)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    pipeline.halveTempo();  // 500 -> 1000 ms
    pipeline.doubleTempo(); // back to 500
    pipeline.doubleTempo(); // 250 ms is above 180 BPM: stays at 500
    pipeline.halveTempo();  // 1000
    pipeline.setLocked(true);
    pipeline.setLocked(false);
    pipeline.setLocked(true);
    blockAt(23);
    EXPECT_EQ(pipeline.beatClock.periodMs, 1000.0);
    EXPECT_TRUE(pipeline.beatClock.locked);
}

// Beats leave the analysis twice: as the flag the window's tick takes, and in
// the snapshot, counted, with the beat's time.
TEST_F(Pipeline, TheSnapshotCountsBeatsAndCarriesTheirTimes)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    EXPECT_EQ(pipeline.snapshot().beats, 0u);
    EXPECT_FALSE(pipeline.snapshot().tracker.tempoFound) << "no onset yet";
    for (uint32_t t = 23; t <= 1012; t += 23)
        blockAt(t);
    const AnalysisSnapshot s = pipeline.snapshot();
    EXPECT_EQ(s.beats, 2u);
    EXPECT_EQ(s.blockMs, 1012u);
    EXPECT_EQ(s.tracker.lastBeatMs, 1000.0);
    EXPECT_EQ(s.tracker.nextBeatMs, 1500.0);
    EXPECT_EQ(s.tracker.periodMs, 500.0);
    EXPECT_EQ(s.tracker.bpm, 120.0f);
    EXPECT_FALSE(s.tracker.tempoFound);
    pipeline.addOnset(1020, 1.0f);
    blockAt(1035);
    EXPECT_TRUE(pipeline.snapshot().tracker.tempoFound);
}

// The audio thread raises the flag, the GUI thread takes it: every beat that
// is raised after the previous take is seen by exactly one take. A lost beat
// fails the test instead of hanging it.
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
    int seen = 0;
    for (int beat = 0; beat < kBeats; ++beat) {
        const int before = taken.load();
        do {
            t += 23;
            blockAt(t);
        } while (!pipeline.beatClock.beatDue);
        // Wait for the GUI to take this beat; a generous guard against a lost one.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (taken.load() == before && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (taken.load() == before)
            break;
        ++seen;
    }
    done = true;
    gui.join();
    EXPECT_EQ(seen, kBeats) << "beat " << seen + 1 << " was never taken";
    EXPECT_EQ(taken.load(), kBeats);
}

// Manual operations from the GUI thread while blocks run on another thread:
// they are queued without a lock, and every one of them arrives, however
// fast they come. (The thread
// sanitizer pass runs this test to show there is no data race.)
TEST_F(Pipeline, ManualOperationsFromAnotherThreadAllArriveWhileBlocksRun)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    static std::atomic<int> onsets{0};
    onsets = 0;
    pipeline.histogram.setOnsetObserver([](void*, uint32_t, float) { onsets.fetch_add(1); }, nullptr);
    constexpr int kTaps = 2000;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            clock.advance(23);
            pipeline.analyseBlock(silence.data());
        }
        // The presses still queued: a block applies a few at a time.
        for (int i = 0; i <= AnalysisPipeline::kQueuedOperations / AnalysisPipeline::kOperationsPerBlock; ++i)
            pipeline.analyseBlock(silence.data());
    });
    for (int i = 0; i < kTaps; ++i) {
        while (!pipeline.tap()) // the queue is full: the audio thread is behind
            std::this_thread::yield();
        pipeline.nudgeLater();
        pipeline.nudgeEarlier();
        (void)pipeline.snapshot();
    }
    done = true;
    audio.join();
    pipeline.histogram.setOnsetObserver(nullptr, nullptr);
    EXPECT_EQ(onsets.load(), kTaps);
    const AnalysisSnapshot s = pipeline.snapshot();
    EXPECT_GE(s.tracker.bpm, 30.0f);
    EXPECT_LE(s.tracker.bpm, 180.0f);
}

// The window, a MIDI controller and the OSC listener push from threads of
// their own at once: every tap arrives exactly once, with the time stamp it
// was given (not the block's), and each producer's taps stay in its order.
TEST_F(Pipeline, TapsFromSeveralThreadsAtOnceAllArriveWithTheirOwnTimes)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    constexpr int kProducers = 3;
    constexpr int kTaps = 1500;
    static std::vector<uint32_t> seen;
    seen.clear();
    seen.reserve(kProducers * kTaps);
    pipeline.histogram.setOnsetObserver([](void*, uint32_t t, float) { seen.push_back(t); }, nullptr);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            clock.advance(23);
            pipeline.analyseBlock(silence.data());
        }
        for (int i = 0; i <= AnalysisPipeline::kQueuedOperations / AnalysisPipeline::kOperationsPerBlock; ++i)
            pipeline.analyseBlock(silence.data());
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([this, p] {
            for (int i = 0; i < kTaps; ++i)
                while (!pipeline.tapAt(uint32_t(1000 + i * kProducers + p)))
                    std::this_thread::yield();
        });
    for (std::thread& t : producers)
        t.join();
    done = true;
    audio.join();
    pipeline.histogram.setOnsetObserver(nullptr, nullptr);

    ASSERT_EQ(seen.size(), size_t(kProducers * kTaps));
    std::array<int, kProducers> next{};
    for (const uint32_t t : seen) {
        const int p = int((t - 1000) % kProducers);
        EXPECT_EQ(int((t - 1000) / kProducers), next[p]) << "producer " << p << " out of order or lost a tap";
        next[p] = int((t - 1000) / kProducers) + 1;
    }
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kTaps);
}

// A broken driver's sample (not a number, or far beyond full scale) must not
// deafen the enhanced tracker for the rest of the run.
TEST_F(Pipeline, WildSamplesDoNotStopTheEnhancedTracker)
{
    for (const float wild : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f,
                             -1000.0f}) {
        AnalysisPipeline p(clock);
        p.setTracker(TrackerKind::Enhanced);
        clock.set(0);
        ASSERT_EQ(p.initAnalysis(44100), 0);
        std::vector<float> audio = testsupport::hiHatTrack(44100, 120, 20.0);
        audio[44100 * 5 + 17] = wild;
        int beatsAfter10s = 0;
        for (size_t block = 0; (block + 1) * 1024 <= audio.size(); ++block) {
            const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / 44100);
            clock.set(now);
            p.analyseBlock(&audio[block * 1024]);
            if (p.takeBeat() && now > 10000)
                ++beatsAfter10s;
        }
        EXPECT_GE(beatsAfter10s, 18) << "sample " << wild; // 20 beats in the last ten seconds
        EXPECT_TRUE(std::isfinite(p.snapshot().tracker.bpm)) << "sample " << wild;
    }
}

// Plays `audio` through a pipeline of its own on the offline block clock,
// calling `each` after every block with the block's time.
void playThrough(AnalysisPipeline& p, SimulatedClock& clock, const std::vector<float>& audio, uint32_t startMs,
                 const std::function<void(uint32_t)>& each)
{
    for (size_t block = 0; (block + 1) * 1024 <= audio.size(); ++block) {
        const uint32_t now = startMs + uint32_t((block + 1) * 1024 * 1000 / 44100);
        clock.set(now);
        p.analyseBlock(&audio[block * 1024]);
        each(now);
    }
}

std::vector<float> whiteNoise(double seconds)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(size_t(44100 * seconds));
    for (float& v : x)
        v = u(rng);
    return x;
}

// Leading other devices is each tracker's own verdict: both trackers lead
// once locked on steady music (the enhanced one's SC, on a scale of its own,
// stays far below 0.5 there), and the enhanced one never on noise. (White
// noise is all onsets above 3 kHz to the classic chain: it leads there.)
TEST(PipelineConfidence, EachTrackerIsConfidentOnSteadyMusicAndNeverOnNoise)
{
    struct Case {
        TrackerKind kind;
        const char* input;
        std::vector<float> audio;
        bool leads;
    };
    const Case cases[] = {
        {TrackerKind::Classic, "hi-hat 100 BPM", testsupport::hiHatTrack(44100, 100, 20.0), true},
        {TrackerKind::Enhanced, "hi-hat 100 BPM", testsupport::hiHatTrack(44100, 100, 20.0), true},
        {TrackerKind::Enhanced, "drum loop 125 BPM", testsupport::drumLoop(44100, 125, 20.0), true},
        {TrackerKind::Enhanced, "noise", whiteNoise(20.0), false},
    };
    for (const Case& c : cases) {
        SimulatedClock clock(0);
        AnalysisPipeline p(clock);
        p.setTracker(c.kind);
        ASSERT_EQ(p.initAnalysis(44100), 0);
        int blocks = 0, confident = 0;
        playThrough(p, clock, c.audio, 0, [&](uint32_t now) {
            if (now < 10000)
                return;
            ++blocks;
            confident += p.snapshot().tracker.confident;
        });
        const double share = double(confident) / blocks;
        if (c.leads)
            EXPECT_GT(share, 0.9) << c.input << (c.kind == TrackerKind::Classic ? " classic" : " enhanced");
        else
            EXPECT_EQ(confident, 0) << c.input << (c.kind == TrackerKind::Classic ? " classic" : " enhanced");
    }
}

// A nudge moves the beats by half a beat on purpose: the beats after it are
// as sure as those before, so the devices that follow only a confident
// tracker (Link) follow the press at once instead of a bar later.
TEST(PipelineConfidence, ANudgeKeepsTheEnhancedTrackerConfident)
{
    for (const bool later : {true, false}) {
        SimulatedClock clock(0);
        AnalysisPipeline p(clock);
        p.setTracker(TrackerKind::Enhanced);
        ASSERT_EQ(p.initAnalysis(44100), 0);
        bool pressed = false;
        uint64_t beats = 0;
        int announced = 0, unsure = 0;
        playThrough(p, clock, testsupport::drumLoop(44100, 125, 20.0), 0, [&](uint32_t now) {
            const AnalysisSnapshot s = p.snapshot();
            if (now >= 12000 && !pressed) {
                ASSERT_TRUE(s.tracker.confident) << "not confident before the press";
                pressed = later ? p.nudgeLater() : p.nudgeEarlier();
            } else if (pressed && s.beats > beats) {
                ++announced;
                unsure += !s.tracker.confident;
            }
            beats = s.beats;
        });
        EXPECT_GT(announced, 10);
        EXPECT_EQ(unsure, 0) << (later ? "after >>" : "after <<");
    }
}

// Lock is the user's choice, not the run's state: it holds into a new run,
// so a tempo change there leaves the enhanced tracker's tempo where it was.
TEST(PipelineLock, TheLockHoldsIntoANewRunOfTheEnhancedTracker)
{
    std::vector<float> change = testsupport::hiHatTrack(44100, 120, 6.0);
    const std::vector<float> faster = testsupport::hiHatTrack(44100, 150, 14.0);
    change.insert(change.end(), faster.begin(), faster.end());
    for (const bool locked : {true, false}) {
        SimulatedClock clock(0);
        AnalysisPipeline p(clock);
        p.setTracker(TrackerKind::Enhanced);
        ASSERT_EQ(p.initAnalysis(44100), 0);
        p.setLocked(locked);
        playThrough(p, clock, testsupport::hiHatTrack(44100, 120, 4.0), 0, [](uint32_t) {});
        p.release();
        ASSERT_EQ(p.initAnalysis(44100), 0); // Sample released and pressed again
        playThrough(p, clock, change, 10000, [](uint32_t) {});
        EXPECT_NEAR(p.snapshot().tracker.bpm, locked ? 120.0f : 150.0f, 2.0f) << (locked ? "locked" : "free");
    }
}

// Each beat leaves with its place in the bar; the classic run counts from its
// first beat, at the beats per bar set before the run (kept within 1..12).
TEST_F(Pipeline, TheSnapshotCarriesEachBeatsPlaceInTheBar)
{
    const struct {
        int asked;
        std::vector<int> places; // of the beats at 500, 1000, ... 3000 ms
    } cases[] = {{4, {1, 2, 3, 4, 1, 2}}, {3, {1, 2, 3, 1, 2, 3}}, {1, {0, 0, 0, 0, 0, 0}},
                 {0, {0, 0, 0, 0, 0, 0}}, {13, {1, 2, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        AnalysisPipeline p(clock);
        p.setBeatsPerBar(c.asked);
        clock.set(0);
        p.initAnalysis(44100);
        std::vector<int> places;
        for (uint32_t t = 23; t <= 3013; t += 23) {
            clock.set(t);
            p.stepAfterFrontEnd(t);
            if (p.takeBeat())
                places.push_back(p.snapshot().tracker.beatInBar);
        }
        EXPECT_EQ(places, c.places) << c.asked;
    }
}

TEST_F(Pipeline, BarOneKeepsTheTimeOfThePressAndActsAtTheNextBlock)
{
    clock.set(0);
    pipeline.initAnalysis(44100);
    for (uint32_t t = 23; t <= 1012; t += 23)
        blockAt(t); // beats at 500 (1) and 1000 (2)
    ASSERT_EQ(pipeline.snapshot().tracker.beatInBar, 2);
    clock.set(1480);
    pipeline.barOne(); // nearest the beat at 1500
    clock.set(1495);
    EXPECT_EQ(pipeline.snapshot().tracker.beatInBar, 2) << "nothing acts between blocks";
    blockAt(1495);
    blockAt(1518);
    EXPECT_EQ(pipeline.snapshot().tracker.beatInBar, 1);
    EXPECT_EQ(pipeline.snapshot().tracker.bar, 2u);
    EXPECT_EQ(pipeline.snapshot().tracker.barConfidence, 1.0f);
}

TEST_F(Pipeline, TheEnhancedRunFindsBeatOneInTheAudio)
{
    // The loop's bar starts on its second beat (at 500 ms, every 2 s).
    pipeline.setTracker(TrackerKind::Enhanced);
    clock.set(0);
    ASSERT_EQ(pipeline.initAnalysis(44100), 0);
    const std::vector<float> loop = testsupport::barLoop(44100, 120.0, 30.0, 4, 3);
    int checked = 0;
    for (size_t block = 0; (block + 1) * 1024 <= loop.size(); ++block) {
        const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / 44100);
        clock.set(now);
        pipeline.analyseBlock(&loop[block * 1024]);
        if (!pipeline.takeBeat() || now < 15000)
            continue;
        const TrackerOutputs t = pipeline.snapshot().tracker;
        const long beat = std::lround(t.lastBeatMs / 500.0);
        EXPECT_NEAR(t.lastBeatMs, beat * 500.0, 30.0);
        EXPECT_EQ(t.beatInBar, int((beat + 3) % 4) + 1) << "beat at " << t.lastBeatMs << " ms";
        ++checked;
    }
    EXPECT_GE(checked, 25);
}

// With the meter to be found, the enhanced run publishes the one it hears
// (a waltz's three) with each beat's place; the classic run, which hears no
// bars, counts four.
TEST_F(Pipeline, AMeterToBeFoundIsPublishedWithThePlaces)
{
    const std::vector<float> waltz = testsupport::barLoop(44100, 120.0, 30.0, 3, 1);
    for (TrackerKind kind : {TrackerKind::Enhanced, TrackerKind::Classic}) {
        AnalysisPipeline p(clock);
        p.setFindMeter(true);
        p.setTracker(kind);
        clock.set(0);
        ASSERT_EQ(p.initAnalysis(44100), 0);
        EXPECT_EQ(p.snapshot().beatsPerBar, 4) << "four until the audio says otherwise";
        const int meter = kind == TrackerKind::Enhanced ? 3 : 4;
        int checked = 0;
        for (size_t block = 0; (block + 1) * 1024 <= waltz.size(); ++block) {
            const uint32_t now = uint32_t((block + 1) * 1024 * 1000 / 44100);
            clock.set(now);
            p.analyseBlock(&waltz[block * 1024]);
            if (!p.takeBeat() || now < 20000)
                continue;
            const AnalysisSnapshot s = p.snapshot();
            EXPECT_EQ(s.beatsPerBar, meter);
            if (kind == TrackerKind::Enhanced) {
                // The loop's bar starts on its third beat (at 1000 ms, every 1.5 s).
                const long beat = std::lround(s.tracker.lastBeatMs / 500.0);
                EXPECT_EQ(s.tracker.beatInBar, int((beat + 1) % 3) + 1) << "beat at " << s.tracker.lastBeatMs << " ms";
            }
            ++checked;
        }
        EXPECT_GE(checked, 5);
    }
}

} // namespace
