// SPDX-License-Identifier: GPL-3.0-or-later
// The output scheduler against a scripted beat clock on a simulated
// millisecond clock, writing through a real MidiOutput into the PortMidi
// double, which delivers each message at its stamp on the simulated clock.
// A script is a beat grid that may change at given times (a pull, a nudge, a
// new tempo, halve, double); the scripted clock fires its beats the way the
// beat clock does, on the first block at or after the beat, and publishes
// what a block step publishes.
#include "midi/FakeMidiLog.h"

#include "analysis/AnalysisPipeline.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "platform/MillisecondClock.h"
#include "support/ClockFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kStartMs = 1'000'000;
constexpr double kBlockMs = 1024.0 * 1000.0 / 44100.0;

// A beat grid from `fromMs` on: beats at anchor + k * period.
struct Grid {
    double fromMs;
    double anchorMs;
    double periodMs;
};

struct Received {
    int status, data1, data2;
    int32_t atMs; // relative to kStartMs
};

class OutputSchedulerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fakeMidiDoubleLoaded()) << "run with LD_LIBRARY_PATH at the PortMidi double";
        setSystemClock(&sim);
        midi.emplace("out:Synth A;out:Synth B");
        ASSERT_EQ(port.open(), 0);
        scheduler.setBeatNote(1, 36);
        scheduler.setPhaseController(1, 7);
    }
    void TearDown() override
    {
        scheduler.endRun();
        port.shutdown();
        midi.reset();
        setSystemClock(nullptr);
    }

    // Runs the scripted clock and the scheduler from 0 to `endMs` (relative),
    // one millisecond at a time; `at` is called before each millisecond.
    void run(const std::vector<Grid>& script, double endMs, const std::function<void(double)>& at = {})
    {
        pipeline.publish(AnalysisSnapshot{}, false); // a new run counts from 0
        scheduler.beginRun();
        double nextBlock = 0;
        uint64_t fired = 0;
        double lastFired = -1e9;
        for (double t = 0; t <= endMs; t += 1) {
            sim.set(kStartMs + uint32_t(t));
            if (at)
                at(t);
            if (t >= nextBlock) {
                const Grid* g = &script.front();
                for (const Grid& candidate : script)
                    if (candidate.fromMs <= t)
                        g = &candidate;
                // The first beat after `time` on the grid; a new grid only
                // holds from its own start, like a clock that changes its
                // beats from now on.
                auto after = [&](double time) {
                    time = std::max(time, g->fromMs);
                    const double k = std::floor((time - g->anchorMs) / g->periodMs) + 1;
                    return g->anchorMs + k * g->periodMs;
                };
                double next = after(lastFired + 1);
                if (t >= next) { // at most one beat per block, as the clock fires
                    ++fired;
                    lastFired = next;
                    clockBeats.push_back(next);
                    next = after(lastFired + 1);
                }
                AnalysisSnapshot s;
                s.tracker.tempoFound = true;
                s.tracker.periodMs = g->periodMs;
                s.tracker.lastBeatMs = kStartMs + lastFired;
                s.tracker.nextBeatMs = kStartMs + next;
                s.blockMs = kStartMs + uint32_t(t);
                s.beats = fired;
                if (barPlace) {
                    s.beatsPerBar = 4;
                    s.tracker.beatInBar = fired > 0 ? barPlace(fired, t) : 0;
                    s.tracker.barPresses = barPresses && barPresses(t) ? 1 : 0;
                }
                pipeline.publish(s, false);
                nextBlock += kBlockMs;
            }
            scheduler.poll();
        }
        scheduler.endRun();
    }

    // Everything delivered, in the order of its time.
    std::vector<Received> received()
    {
        port.shutdown(); // closing delivers what is still queued
        std::vector<Received> out;
        for (const FakeMidiLogEntry& e : midi->events("msg"))
            out.push_back({e.status, e.data1, e.data2, int32_t(uint32_t(e.dueMs) - kStartMs)});
        std::stable_sort(out.begin(), out.end(), [](const Received& a, const Received& b) { return a.atMs < b.atMs; });
        return out;
    }
    static std::vector<double> timesOf(const std::vector<Received>& all, int status, int data2 = -1)
    {
        std::vector<double> t;
        for (const Received& r : all)
            if (r.status == status && (data2 < 0 || r.data2 == data2))
                t.push_back(r.atMs);
        return t;
    }

    SimulatedClock sim{kStartMs};
    std::optional<FakeMidiSetup> midi;
    MidiOutput port;
    AnalysisPipeline pipeline{sim};
    OutputTiming timing;
    OutputScheduler scheduler{port, pipeline, timing, sim};
    std::vector<double> clockBeats; // when the scripted clock fired, relative
    // With bars (4 to the bar): the place of the n-th fired beat (from 1), fired at t.
    std::function<int(uint64_t, double)> barPlace;
    // Whether beat 1 was set by a press of Bar 1 by the time t.
    std::function<bool(double)> barPresses;
};

struct Script {
    const char* name;
    std::vector<Grid> grids;
};

// 120 BPM, changed at 2 s in the ways the beat clock changes.
const std::vector<Script> kScripts = {
    {"steady", {{0, 100, 500}}},
    {"a tempo change to 130 BPM", {{0, 100, 500}, {2000, 2100, 461.5}}},
    {"a pull of 8 ms later, inside the horizon", {{0, 100, 500}, {2090, 108, 500}}},
    {"a pull of 9 ms earlier, inside the horizon", {{0, 100, 500}, {2090, 91, 500}}},
    {"a nudge half a beat earlier", {{0, 100, 500}, {2200, 2350, 500}}},
    {"a nudge half a beat later", {{0, 100, 500}, {2200, 2850, 500}}},
    {"the next beat moving by half a beat", {{0, 100, 500}, {2000, 2350, 500}}},
    {"halving the tempo", {{0, 100, 500}, {2000, 2600, 1000}}},
    {"doubling the tempo", {{0, 100, 500}, {2200, 2350, 250}}},
    {"a beat moved 12 ms later after it was scheduled", {{0, 100, 500}, {2092, 2112, 500}}},
};

TEST_F(OutputSchedulerTest, EveryClockBeatGetsExactlyOneNoteAndTwentyFourClocksWhateverTheClockDoes)
{
    timing.predict = true;
    timing.midiClock = true;
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        TearDown();
        SetUp();
        clockBeats.clear();
        run(script.grids, 5230);
        const auto all = received();
        const auto notes = timesOf(all, 0x90);
        const auto clocks = timesOf(all, 0xF8);

        // One note per fired beat, close to it (a beat moved after it was
        // written keeps its note where it was).
        ASSERT_EQ(notes.size(), clockBeats.size());
        for (size_t i = 0; i < notes.size(); ++i)
            EXPECT_NEAR(notes[i], clockBeats[i], 12.5) << "beat " << i;

        // 24 clocks from each beat note to the next, the first with the note,
        // never two within a millisecond.
        for (size_t i = 0; i + 1 < notes.size(); ++i) {
            const auto n = std::count_if(clocks.begin(), clocks.end(),
                                         [&](double c) { return c >= notes[i] && c < notes[i + 1]; });
            EXPECT_EQ(n, 24) << "clocks after beat " << i << " at " << notes[i];
            EXPECT_TRUE(std::find(clocks.begin(), clocks.end(), notes[i]) != clocks.end()) << notes[i];
        }
        for (size_t i = 1; i < clocks.size(); ++i)
            EXPECT_GE(clocks[i] - clocks[i - 1], 1.0) << "at " << clocks[i];

        EXPECT_EQ(timesOf(all, 0xFA), std::vector<double>{notes.front()}) << "one Start, with the first beat";
        const auto stops = timesOf(all, 0xFC);
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_GE(stops[0], clocks.back());
    }
}

TEST_F(OutputSchedulerTest, TheOffsetMovesEveryBeatNoteAndItsClockByItsAmount)
{
    timing.predict = true;
    timing.midiClock = true;
    for (const int offset : {-60, -250, 35, 250}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        clockBeats.clear();
        timing.offsetMs = offset;
        run({{0, 400, 500}}, 4000);
        const auto all = received();
        const auto notes = timesOf(all, 0x90);
        std::vector<double> expected;
        for (double b : clockBeats)
            if (b + offset >= 0 && b + offset <= 4000)
                expected.push_back(b + offset);
        EXPECT_EQ(notes, expected);
        const auto clocks = timesOf(all, 0xF8);
        for (double n : notes)
            EXPECT_EQ(std::count(clocks.begin(), clocks.end(), n), 1) << n;
    }
}

TEST_F(OutputSchedulerTest, ThePhaseControllerIs127WithTheNoteAndFallsBetweenBeats)
{
    timing.predict = true;
    run({{0, 100, 500}}, 1200);
    const auto all = received();
    std::vector<Received> controllers;
    for (const Received& r : all)
        if (r.status == 0xB0)
            controllers.push_back(r);
    const auto notes = timesOf(all, 0x90);
    ASSERT_EQ(notes, (std::vector<double>{100, 600, 1100}));
    for (const Received& r : controllers)
        EXPECT_EQ(r.data1, 7);
    auto valueAt = [&](int32_t t) {
        for (const Received& r : controllers)
            if (r.atMs == t)
                return r.data2;
        return -1;
    };
    EXPECT_EQ(valueAt(100), 127);
    EXPECT_EQ(valueAt(600), 127);
    EXPECT_EQ(valueAt(120), 121); // 1 - 20/500 of a beat
    EXPECT_EQ(valueAt(340), 66);
    EXPECT_EQ(valueAt(580), 5);
    EXPECT_EQ(timesOf(all, 0x80), (std::vector<double>{160, 660, 1160})) << "each note lasts 60 ms";
}

TEST_F(OutputSchedulerTest, WithoutPredictOrClockNothingIsScheduled)
{
    run({{0, 100, 500}}, 2000);
    EXPECT_TRUE(received().empty());
}

TEST_F(OutputSchedulerTest, APendingNoteOffAndStopGoToTheOldPortAndNoteWhenThePortChanges)
{
    timing.predict = true;
    timing.midiClock = true;
    run({{0, 100, 500}}, 1130, [&](double t) {
        if (t == 1120) { // 20 ms into the third note, and its settings change
            scheduler.setBeatNote(2, 40);
            scheduler.releasePort();
            port.reopen(1);
        }
    });
    port.shutdown();
    std::vector<std::string> trace;
    for (const FakeMidiLogEntry& e : midi->log())
        if (e.event == "close" || (e.event == "msg" && (e.status == 0x80 || e.status == 0xFC || e.status == 0xFA)))
            trace.push_back(e.event + " " + std::to_string(e.device) +
                            (e.event == "msg" ? " " + std::to_string(e.status) + " " + std::to_string(e.data1) : ""));
    EXPECT_EQ(trace, (std::vector<std::string>{"msg 0 250 0", "msg 0 128 36", "msg 0 128 36", "msg 0 128 36",
                                               "msg 0 252 0", "close 0", "close 1"}));
}

// Where the bars of a sequencer of four beats to the bar, following the clock, begin.
std::vector<double> sequencerBarLines(const std::vector<Received>& all)
{
    testsupport::ClockFollower sequencer(4);
    for (const Received& r : all)
        sequencer.message(r.status, r.data1, r.data2, r.atMs);
    EXPECT_EQ(sequencer.positionsWhilePlaying(), 0) << "Song Position while the sequencer plays";
    return sequencer.barLines();
}

TEST_F(OutputSchedulerTest, ASequencerStartedByTheClockIsPutBackOnBeatOneWhenTheBarMoves)
{
    // 120 BPM; beat 1 moves by `shift` beats at 10 s, found by the estimate
    // or set by a press of Bar 1. The clock starts on a beat 1 once two bars
    // ran in order (at 4.1 s). At a beat 1 once the new bar has run two bars
    // (after a press, at once) the sequencer is moved to its nearest bar line
    // and plays on our beat 1 again.
    timing.midiClock = true;
    for (const bool byPress : {false, true}) {
        for (const int shift : {0, 1, 2, 3}) {
            if (byPress && shift == 0)
                continue;
            SCOPED_TRACE(std::string("beat 1 moved by ") + std::to_string(shift) + " beats" +
                         (byPress ? ", pressed" : ", estimated"));
            TearDown();
            SetUp();
            clockBeats.clear();
            std::vector<double> ones; // when our beat 1s fell
            barPlace = [&](uint64_t n, double t) {
                const int place = int((n - 1 + (t >= 10000 ? uint64_t(4 - shift) : 0)) % 4) + 1;
                if (place == 1 && (ones.empty() || ones.back() != clockBeats.back()))
                    ones.push_back(clockBeats.back());
                return place;
            };
            barPresses = [&](double t) { return byPress && t >= 10000; };
            run({{0, 100, 500}}, 20000);
            const auto all = received();
            const auto lines = sequencerBarLines(all);
            ASSERT_GE(lines.size(), 6u);
            EXPECT_EQ(timesOf(all, 0xFA).size(), 1u);
            // Every bar line the sequencer plays lies on one of our beat 1s,
            // except between the move and the bars it waits.
            const double settledMs = byPress ? 10100 : 10100 + 2 * 4 * 500;
            for (double line : lines) {
                if (line >= 10000 && line <= settledMs + 2000)
                    continue;
                EXPECT_TRUE(std::find(ones.begin(), ones.end(), line) != ones.end()) << "bar line at " << line;
            }
            const auto positions = timesOf(all, 0xF2);
            const auto continues = timesOf(all, 0xFB);
            const auto stops = timesOf(all, 0xFC);
            if (shift == 0) {
                EXPECT_TRUE(positions.empty());
                EXPECT_TRUE(continues.empty());
                EXPECT_EQ(stops.size(), 1u) << "only at the end of the run";
                continue;
            }
            // Once, on the first beat 1 it may; Stop, Song Position and
            // Continue go just before that beat's clock.
            ASSERT_EQ(positions.size(), 1u);
            ASSERT_EQ(continues.size(), 1u);
            EXPECT_EQ(continues, positions);
            EXPECT_GE(positions[0], settledMs - 500);
            EXPECT_LE(positions[0], settledMs + 2000);
            EXPECT_TRUE(std::find(ones.begin(), ones.end(), positions[0]) != ones.end());
            const auto pointer =
                std::find_if(all.begin(), all.end(), [](const Received& r) { return r.status == 0xF2; });
            const int sixteenths = pointer->data1 | pointer->data2 << 7;
            // The beat count since Start at that beat 1; the sequencer moves
            // to the nearer bar line (half a bar off: the next).
            const auto start = timesOf(all, 0xFA).front();
            const int beatsSinceStart = int(std::lround((positions[0] - start) / 500.0));
            const int into = beatsSinceStart % 4;
            EXPECT_EQ(sixteenths, 4 * (2 * into < 4 ? beatsSinceStart - into : beatsSinceStart + 4 - into));
        }
    }
}

TEST_F(OutputSchedulerTest, PastWhatASongPositionCanSayTheSequencerGoesToAnEarlierBarLine)
{
    // A long set: 4,200 beats (at 400 BPM, to keep the run short) before beat 1
    // moves by two; a Song Position counts at most 16,383 sixteenths (4,095
    // beats), so the sequencer goes to the nearest bar line a whole number of
    // bars back that it can say, and plays on from there in step.
    timing.midiClock = true;
    constexpr double kPeriod = 150, kMoveMs = 100 + 4200 * kPeriod;
    std::vector<double> ones;
    barPlace = [&](uint64_t n, double t) {
        const int place = int((n - 1 + (t >= kMoveMs ? 2 : 0)) % 4) + 1;
        if (place == 1 && (ones.empty() || ones.back() != clockBeats.back()))
            ones.push_back(clockBeats.back());
        return place;
    };
    run({{0, 100, kPeriod}}, kMoveMs + 20 * kPeriod);
    const auto all = received();
    const auto pointer = std::find_if(all.begin(), all.end(), [](const Received& r) { return r.status == 0xF2; });
    ASSERT_NE(pointer, all.end());
    const int sixteenths = pointer->data1 | pointer->data2 << 7;
    const auto start = timesOf(all, 0xFA).front();
    const long beatsSinceStart = std::lround((pointer->atMs - start) / kPeriod);
    EXPECT_GT(beatsSinceStart, 4095);
    EXPECT_EQ(sixteenths % 16, 0) << "on a bar line";
    EXPECT_EQ(sixteenths / 4, (beatsSinceStart + 2) % 4092) << "the nearer bar line, whole bars back";
    const auto lines = sequencerBarLines(all);
    const auto after = std::count_if(lines.begin(), lines.end(), [&](double l) { return l >= pointer->atMs; });
    EXPECT_GE(after, 2);
    for (double line : lines) {
        if (line >= pointer->atMs) {
            EXPECT_TRUE(std::find(ones.begin(), ones.end(), line) != ones.end()) << "bar line at " << line;
        }
    }
}

TEST_F(OutputSchedulerTest, APressOfBarOneLetsTheClockStartOnTheNextBeatOneWhileTheEstimateStillMoves)
{
    // Until 2 s every beat is taken for a beat 1 (an estimate that keeps
    // moving); then a press sets the bar, counted from the next beat.
    timing.midiClock = true;
    uint64_t pressedAt = 0;
    barPlace = [&](uint64_t n, double t) {
        if (t < 2000)
            return 1;
        if (pressedAt == 0)
            pressedAt = n;
        return int((n - pressedAt) % 4) + 1;
    };
    barPresses = [&](double t) { return t >= 2000; };
    run({{0, 100, 500}}, 8000);
    const auto starts = timesOf(received(), 0xFA);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_LE(starts[0], 2100 + 4 * 500) << "Start waited for the bar to settle by itself";
}

TEST_F(OutputSchedulerTest, EndingTheRunEndsASoundingNoteAndStopsTheClock)
{
    timing.predict = true;
    timing.midiClock = true;
    run({{0, 100, 500}}, 620);
    const auto all = received();
    ASSERT_GE(all.size(), 3u);
    const Received& stop = all.back();
    EXPECT_EQ(stop.status, 0xFC);
    const auto offs = timesOf(all, 0x80);
    ASSERT_EQ(offs.size(), 2u);
    EXPECT_EQ(offs[0], 160);
    // At once, but after what was already written ahead of it.
    EXPECT_GE(offs[1], 620);
    EXPECT_LE(offs[1], 620 + OutputScheduler::kHorizonMs);
}

} // namespace
