// SPDX-License-Identifier: GPL-3.0-or-later
// Every on-time output against the real analysis, through the program's
// seams: a drum loop played block by block into the pipeline on a simulated
// clock, the manual operations queued as the window queues them, the MIDI
// scheduler writing into the PortMidi double, and the sync thread's step
// handing beats and phase to a recording target. For each tracker and each
// operation: every output puts exactly one event on each beat the analysis
// announces (notes, every 24th MIDI clock, OSC beats, the phase's jumps),
// none before a tempo is found, and the announced beats themselves neither
// stop nor burst.
#include "midi/FakeMidiLog.h"

#include "analysis/AnalysisPipeline.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "support/ClockFollower.h"
#include "support/SynthesizedAudio.h"
#include "sync/SyncOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kStartMs = 2'000'000;
constexpr int kRate = 44100;
constexpr double kBpm = 125.0;
constexpr double kSeconds = 30.0;
constexpr double kOperationMs = 12000.0; // after every tracker has locked
constexpr double kRestartGapMs = 1000.0;

enum class Operation { None, NudgeEarlier, NudgeLater, Halve, Double, TapWithFactor, LockThenRestart };

struct Case {
    TrackerKind tracker;
    Operation operation;
    const char* name;
};

struct Announced {
    double ms;       // the tracker's time for the beat, relative to kStartMs
    double periodMs; // its period then
    int run;
    int beatInBar;   // its place in the bar as the analysis counted it
};

struct Sent {
    double ms;
    int run;
};

class RecordingTarget final : public SyncTarget {
public:
    explicit RecordingTarget(std::vector<SyncBeat>& beats, std::vector<std::pair<double, float>>& phases)
        : beats(beats), phases(phases)
    {
    }
    void beat(const SyncBeat& b) override { beats.push_back(b); }
    void phase(double nowMs, float p) override { phases.emplace_back(nowMs, p); }

private:
    std::vector<SyncBeat>& beats;
    std::vector<std::pair<double, float>>& phases;
};

class OutputSeams : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fakeMidiDoubleLoaded()) << "run with LD_LIBRARY_PATH at the PortMidi double";
        setSystemClock(&sim);
        midi.emplace("out:Synth");
        ASSERT_EQ(port.open(), 0);
        scheduler.setBeatNote(10, 36);
        scheduler.setBarNote(49);
        scheduler.setPhaseController(1, 7);
        timing.predict = true;
        timing.midiClock = true;
        sync.setOscTarget("osc.udp://127.0.0.1:9/"); // the factory records instead
    }
    void TearDown() override
    {
        scheduler.endRun();
        port.shutdown();
        midi.reset();
        setSystemClock(nullptr);
    }

    double now() const { return double(sim.nowMs() - kStartMs); }

    void startRun(TrackerKind kind)
    {
        pipeline.setTracker(kind);
        pipeline.initAnalysis(kRate);
        scheduler.beginRun();
        ++run;
        foundAtMs.reset();
    }

    // Plays the loop for `ms` from sample `at` on, one millisecond at a time:
    // a block whenever one is full (unless the stream is stopped), the
    // scheduler every ms, the sync thread every 2 ms; `act` runs before each
    // millisecond. The loop's sample 0 sounds at kStartMs.
    void play(size_t& at, double ms, const std::function<void(double)>& act = {}, bool blocks = true)
    {
        const double end = now() + ms;
        while (now() < end) {
            sim.set(sim.nowMs() + 1);
            if (act)
                act(now());
            // A block is stamped when its last sample has arrived.
            while (blocks && at + 1024 <= loop.size() && double(at + 1024) * 1000.0 / kRate <= now()) {
                pipeline.analyseBlock(&loop[at]);
                at += 1024;
                const AnalysisSnapshot s = pipeline.snapshot();
                if (s.tracker.tempoFound && !foundAtMs)
                    foundAtMs = now();
                if (pipeline.takeBeat() && s.tracker.tempoFound)
                    announced.push_back({s.tracker.lastBeatMs - kStartMs, s.tracker.periodMs, run, s.tracker.beatInBar});
            }
            scheduler.poll();
            if (sim.nowMs() % 2 == 0)
                sync.step();
            if (!firstFoundMs && foundAtMs)
                firstFoundMs = foundAtMs;
        }
    }

    // Times of the delivered messages with this status (and data bytes).
    std::vector<double> delivered(int status, int data1 = -1, int data2 = -1)
    {
        std::vector<double> t;
        for (const FakeMidiLogEntry& e : midiLog)
            if (e.status == status && (data1 < 0 || e.data1 == data1) && (data2 < 0 || e.data2 == data2))
                t.push_back(double(int32_t(uint32_t(e.dueMs) - kStartMs)));
        std::sort(t.begin(), t.end());
        return t;
    }

    SimulatedClock sim{kStartMs};
    std::optional<FakeMidiSetup> midi;
    MidiOutput port;
    AnalysisPipeline pipeline{sim};
    OutputTiming timing;
    OutputScheduler scheduler{port, pipeline, timing, sim};
    std::vector<SyncBeat> oscBeats;
    std::vector<std::pair<double, float>> oscPhases;
    SyncOutput sync{pipeline, timing, sim,
                    SyncOutput::Factories{nullptr, [this](const std::string&) {
                                              return std::make_unique<RecordingTarget>(oscBeats, oscPhases);
                                          }}};
    std::vector<float> loop = testsupport::drumLoop(kRate, kBpm, kSeconds);
    std::vector<Announced> announced;
    std::vector<FakeMidiLogEntry> midiLog;
    std::optional<double> foundAtMs, firstFoundMs;
    int run = 0;
};

// Pairs each announced beat with the one event within a quarter period of it;
// an event near no beat, or two near one, is a fault. Beats near the ends of
// a run (the outputs see them come or go) are left out.
void expectOneEventPerBeat(const std::vector<Announced>& beats, const std::vector<double>& events,
                           double fromMs, double toMs, const char* what, size_t atLeast = 10)
{
    size_t matched = 0;
    for (const Announced& b : beats) {
        if (b.ms < fromMs || b.ms > toMs)
            continue;
        const auto near = std::count_if(events.begin(), events.end(),
                                        [&](double e) { return std::abs(e - b.ms) < b.periodMs / 4; });
        EXPECT_EQ(near, 1) << what << ": beat at " << b.ms << " ms";
        ++matched;
    }
    EXPECT_GE(matched, atLeast) << what;
    for (double e : events) {
        if (e < fromMs + 250 || e > toMs - 250)
            continue;
        const bool onABeat = std::any_of(beats.begin(), beats.end(),
                                         [&](const Announced& b) { return std::abs(e - b.ms) < b.periodMs / 4; });
        EXPECT_TRUE(onABeat) << what << ": event at " << e << " ms is on no announced beat";
    }
}

TEST_P(OutputSeams, EveryOutputPutsOneEventOnEachAnnouncedBeatAndNoneBeforeATempo)
{
    const Case c = GetParam();
    size_t at = 0;
    startRun(c.tracker);
    play(at, kOperationMs - 2000);
    if (c.operation == Operation::LockThenRestart)
        pipeline.setLocked(true);
    play(at, 2000);

    const double period = 60000.0 / kBpm;
    double secondRunFromMs = 1e18;
    switch (c.operation) {
    case Operation::None:
        break;
    case Operation::NudgeEarlier:
        pipeline.nudgeEarlier();
        break;
    case Operation::NudgeLater:
        pipeline.nudgeLater();
        break;
    case Operation::Halve:
        pipeline.halveTempo();
        break;
    case Operation::Double:
        pipeline.doubleTempo();
        break;
    case Operation::TapWithFactor: {
        // Halve, then tap the loop's own tempo: the taps set a tempo that,
        // with the factor, lies outside what the tracker searches.
        pipeline.halveTempo();
        play(at, 500);
        const double firstTap = std::ceil(now() / period) * period;
        play(at, 3 * period + 10, [&](double t) {
            for (int k = 0; k < 3; ++k)
                if (t == std::round(firstTap + k * period))
                    pipeline.tap();
        });
        break;
    }
    case Operation::LockThenRestart: {
        // Sampling stops and starts again, as the window's Sample button does.
        play(at, 300);
        scheduler.endRun();
        pipeline.release();
        play(at, kRestartGapMs, {}, false);
        at = size_t(now() * kRate / 1000.0); // the music went on meanwhile
        secondRunFromMs = now();
        startRun(c.tracker);
        break;
    }
    }
    play(at, kSeconds * 1000.0 - now() - 100);
    const double endMs = now();
    scheduler.endRun();
    port.shutdown(); // what is still queued is delivered
    midiLog = midi->events("msg");

    ASSERT_TRUE(firstFoundMs.has_value()) << "no tempo found";
    ASSERT_FALSE(announced.empty());

    // The analysis itself: beats neither stop nor come in a burst.
    for (size_t i = 1; i < announced.size(); ++i) {
        if (announced[i].run != announced[i - 1].run)
            continue;
        const double gap = announced[i].ms - announced[i - 1].ms;
        // Halve and double change the period at a beat: take the longer of the two.
        const double longer = std::max(announced[i].periodMs, announced[i - 1].periodMs);
        EXPECT_GT(gap, 0.4 * std::min(announced[i].periodMs, announced[i - 1].periodMs)) << "beat at " << announced[i].ms;
        EXPECT_LT(gap, 2.1 * longer) << "beat at " << announced[i].ms;
        EXPECT_GT(announced[i].periodMs, 60000.0 / 400) << "beat at " << announced[i].ms;
    }
    EXPECT_GT(announced.back().ms, endMs - 2.5 * announced.back().periodMs) << "the beats stopped";

    // Nothing before a tempo was found.
    const std::vector<double> notes = delivered(0x99, 36);
    const std::vector<double> clocks = delivered(0xF8);
    const std::vector<double> starts = delivered(0xFA);
    ASSERT_FALSE(notes.empty());
    EXPECT_GE(notes.front(), *firstFoundMs - 20);
    ASSERT_FALSE(clocks.empty());
    EXPECT_GE(clocks.front(), *firstFoundMs - 20);
    ASSERT_FALSE(oscBeats.empty());
    EXPECT_GE(oscBeats.front().timeMs - kStartMs, *firstFoundMs - 20);

    // One event per announced beat, for each output, within each run.
    std::vector<double> oscTimes;
    for (const SyncBeat& b : oscBeats)
        oscTimes.push_back(b.timeMs - kStartMs);
    // Every 24th clock, counted from each Start, is a beat's.
    std::vector<double> everyTwentyFourth;
    int clocksSinceStart = 0;
    for (const FakeMidiLogEntry& e : midiLog) {
        if (e.status == 0xFA)
            clocksSinceStart = 0;
        if (e.status == 0xF8 && clocksSinceStart++ % 24 == 0)
            everyTwentyFourth.push_back(double(int32_t(uint32_t(e.dueMs) - kStartMs)));
    }
    // The phase's jumps: OSC's phase counts up from 0 at the beat.
    std::vector<double> oscWraps;
    for (size_t i = 1; i < oscPhases.size(); ++i)
        if (oscPhases[i].second < oscPhases[i - 1].second - 0.3f)
            oscWraps.push_back(oscPhases[i].first - kStartMs - 10); // somewhere in the 20 ms before
    // The phase controller: 127 goes with each note.
    const std::vector<double> controllerTops = delivered(0xB0, 7, 127);

    struct Span {
        double from, to;
    };
    std::vector<Span> spans{{*firstFoundMs + 1000, std::min(endMs, secondRunFromMs) - 1000}};
    if (secondRunFromMs < 1e17)
        spans.push_back({secondRunFromMs + 5000, endMs - 1000});
    for (const Span& s : spans) {
        SCOPED_TRACE("from " + std::to_string(int(s.from)) + " to " + std::to_string(int(s.to)) + " ms");
        expectOneEventPerBeat(announced, notes, s.from, s.to, "note");
        expectOneEventPerBeat(announced, controllerTops, s.from, s.to, "controller at 127");
        // With bars the clock starts once the bar has settled: count from its Start.
        const size_t run = size_t(&s - spans.data());
        ASSERT_GT(starts.size(), run);
        expectOneEventPerBeat(announced, everyTwentyFourth, std::max(s.from, starts[run] - 1), s.to, "24th clock", 3);
        expectOneEventPerBeat(announced, oscTimes, s.from, s.to, "OSC beat");
        expectOneEventPerBeat(announced, oscWraps, s.from, s.to, "OSC phase wrap");
    }
    EXPECT_EQ(starts.size(), c.operation == Operation::LockThenRestart ? 2u : 1u);

    // Bars (4 beats by default): the bar note goes with each beat 1 and no
    // other, OSC beats carry the place, and the clock starts on a beat 1.
    std::vector<Announced> ones;
    for (const Announced& b : announced)
        if (b.beatInBar == 1)
            ones.push_back(b);
    const std::vector<double> barNotes = delivered(0x99, 49);
    testsupport::ClockFollower sequencer(4);
    std::vector<FakeMidiLogEntry> inTime = midiLog;
    std::stable_sort(inTime.begin(), inTime.end(), [](const FakeMidiLogEntry& a, const FakeMidiLogEntry& b) {
        return int32_t(uint32_t(a.dueMs) - uint32_t(b.dueMs)) < 0;
    });
    for (const FakeMidiLogEntry& e : inTime)
        sequencer.message(e.status, e.data1, e.data2, double(int32_t(uint32_t(e.dueMs) - kStartMs)));
    const std::vector<double>& sequencerBars = sequencer.barLines();
    EXPECT_EQ(sequencer.positionsWhilePlaying(), 0);
    for (const Span& s : spans) {
        SCOPED_TRACE("bars from " + std::to_string(int(s.from)) + " to " + std::to_string(int(s.to)) + " ms");
        // The enhanced tracker's estimate of beat 1 may still move once.
        size_t misplaced = 0;
        for (double e : barNotes)
            if (e >= s.from + 250 && e <= s.to - 250)
                misplaced += std::none_of(ones.begin(), ones.end(), [&](const Announced& b) {
                    return std::abs(e - b.ms) < b.periodMs / 4;
                });
        EXPECT_LE(misplaced, c.tracker == TrackerKind::Classic ? 0u : 1u);
        size_t counted = 0;
        for (const Announced& b : ones)
            counted += b.ms >= s.from && b.ms <= s.to;
        EXPECT_GT(counted, 2u);
        // A sequencer following the clock begins its bars on our beat 1s. The
        // enhanced tracker's beat 1 on this loop (kicks on 1 and 3 alike) may
        // move now and then; the sequencer then follows once the new bar ran
        // two bars, which the Song Position check below covers.
        if (c.tracker == TrackerKind::Classic) {
            size_t offBar = 0, lines = 0;
            for (double line : sequencerBars) {
                if (line < s.from + 250 || line > s.to - 250)
                    continue;
                ++lines;
                offBar += std::none_of(barNotes.begin(), barNotes.end(),
                                       [&](double n) { return std::abs(n - line) < 2; });
            }
            EXPECT_GT(lines, 2u);
            EXPECT_EQ(offBar, 0u) << "sequencer bars off our beat 1";
        }
    }
    for (const SyncBeat& b : oscBeats) {
        EXPECT_EQ(b.beatsPerBar, 4);
        EXPECT_GE(b.beatInBar, 1);
        EXPECT_LE(b.beatInBar, 4);
    }
    for (double start : starts)
        EXPECT_TRUE(std::any_of(barNotes.begin(), barNotes.end(), [&](double n) { return std::abs(n - start) < 2; }))
            << "Start at " << start << " ms is on no bar note";
    for (double position : delivered(0xF2))
        EXPECT_TRUE(std::any_of(barNotes.begin(), barNotes.end(), [&](double n) { return std::abs(n - position) < 2; }))
            << "Song Position at " << position << " ms is on no bar note";
}

const Case kCases[] = {
    {TrackerKind::Classic, Operation::None, "classic_none"},
    {TrackerKind::Classic, Operation::NudgeEarlier, "classic_nudgeEarlier"},
    {TrackerKind::Classic, Operation::NudgeLater, "classic_nudgeLater"},
    {TrackerKind::Classic, Operation::Halve, "classic_halve"},
    {TrackerKind::Classic, Operation::Double, "classic_double"},
    {TrackerKind::Classic, Operation::TapWithFactor, "classic_tapWithFactor"},
    {TrackerKind::Classic, Operation::LockThenRestart, "classic_lockThenRestart"},
    {TrackerKind::Enhanced, Operation::None, "enhanced_none"},
    {TrackerKind::Enhanced, Operation::NudgeEarlier, "enhanced_nudgeEarlier"},
    {TrackerKind::Enhanced, Operation::NudgeLater, "enhanced_nudgeLater"},
    {TrackerKind::Enhanced, Operation::Halve, "enhanced_halve"},
    {TrackerKind::Enhanced, Operation::Double, "enhanced_double"},
    {TrackerKind::Enhanced, Operation::TapWithFactor, "enhanced_tapWithFactor"},
    {TrackerKind::Enhanced, Operation::LockThenRestart, "enhanced_lockThenRestart"},
};

INSTANTIATE_TEST_SUITE_P(TrackersAndOperations, OutputSeams, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
