// SPDX-License-Identifier: GPL-3.0-or-later
// Bars on every live output: the installed program with the enhanced
// tracker, four beats to the bar, predicted beats, a bar note, MIDI clock,
// Link and OSC on, listening on a JACK dummy server to a 125 BPM drum loop
// that marks its bars (a crash and a kick on beat 1, a kick on beat 3),
// while a Link peer at quantum 4 and an OSC receiver of the test's own
// listen.
//
// One program, several runs, each restarted with "Sample" and playing the
// loop from another beat of the bar (1, 2 and 3) after a random pause. Once
// the tracker has had 10 s, each bar note, each OSC /ritmolino/bar message
// and each bar of a sequencer following the MIDI clock (counting from Start,
// moved by Song Position; should beat 1 move after Start, from two bars
// later, when the program puts it back) must fall on the loop's beat 1, the Link peer's bar
// (phase 0 at quantum 4) on the bar notes (within 10 ms), and the run's Start
// on a bar note. A last, longer run presses "Bar 1" (key B) on the loop's
// beat 3: from one beat after the press to the end, 30 s later, every bar
// note must sit on beat 3 instead, and Link's bar and the sequencer's with
// it (the sequencer from the press's next bar on).
//
// "On the loop's beat 1" is within 30 ms of it as the program times its
// beats: the loop's beat 1 moved by the run's beat-note lag (the median
// offset of all its beat notes from the loop's beats, itself held to 0.15
// of a period as in the enhanced tracker's suite). The notes sit a steady
// 30 ms or so ahead of where the player's clock puts the loop's onsets,
// which this suite is not about; which beat carries the bar is.
//
// The loop's grid runs at the pace fitted to the run's beat notes, as a busy
// dummy server runs a little slow; a take the server reported an xrun in
// (time lost outright) is played again, with two spare takes in all. Wrapped
// offsets are taken modulo the bar, so a bar note on the wrong beat shows as
// a whole beat or more off. The figures of every take are printed. One
// program start; about two and a half minutes without spare takes.

#include "E2eProgram.h"
#include "LinkWatcher.h"
#include "OscReceiver.h"
#include "midi/FakeMidiLog.h"
#include "support/ClockFollower.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "ui/XvfbServer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr int kBeatsPerBar = 4;
constexpr int kBarNote = 100;
constexpr double kPlaySeconds = 20;
constexpr double kLockedFromMs = 10000; // after the loop's start
constexpr double kOnBeatOneMs = 30;
constexpr double kLinkBarMs = 10;
// Takes the server lost time in are played again; a busy machine (two busy
// loops and another suite) was seen to need three. More would not fit in the
// suite's time limit when they go to the long Bar 1 run.
constexpr int kSpareTakes = 3;
// Where in the bar each run's loop starts (0 is beat 1).
constexpr std::array<int, 3> kFirstBeats = {0, 1, 2};
// The Bar 1 run: the press on the loop's first beat 3 after this, then 30 s.
constexpr double kBarOnePressFromMs = 12000;
constexpr double kBarOneHoldMs = 30000;
constexpr double kBarOnePlaySeconds = (kBarOnePressFromMs + 2 * kBeatsPerBar * kPeriodMs + kBarOneHoldMs) / 1000;

const std::string kPrefix = E2E_PREFIX;

std::vector<double> within(const std::vector<double>& times, double from, double to)
{
    std::vector<double> out;
    for (double t : times)
        if (t >= from && t < to)
            out.push_back(t);
    return out;
}

double largest(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Offsets of `times` from the nearest of the bars whose beat `beatInBar`
// (0 is beat 1) lies at origin + period * (k * beatsPerBar + beatInBar).
std::vector<double> barOffsets(const std::vector<double>& times, double origin, double periodMs, int beatInBar)
{
    std::vector<double> out;
    for (double t : times)
        out.push_back(wrapped(t - origin - beatInBar * periodMs, kBeatsPerBar * periodMs));
    return out;
}

// One take of the loop.
struct Take {
    size_t run = 0;
    int firstBeat = 0;
    double seconds = 0;
    int pauseMs = 0;
    double startMs = 0; // when its first sample played, monotonic clock
    unsigned xruns = 0;
};

struct Outputs {
    std::vector<double> beatNotes, barNotes, starts, clocks, oscBars;
    std::vector<double> sequencerBars; // where a sequencer following the clock began its bars
    int positionsWhilePlaying = 0;
    std::vector<LinkWatcher::Crossing> link;
};

// The pace of the take's locked beat notes, or the loop's when they are off.
double pace(const Outputs& o, double fromMs, double toMs)
{
    const std::vector<double> notes = within(o.beatNotes, fromMs, toMs);
    if (notes.size() < 2)
        return kPeriodMs;
    const double fitted = fitLine(beatNumbers(notes, kPeriodMs), notes, kPeriodMs).periodMs;
    return std::abs(fitted - kPeriodMs) <= 0.02 * kPeriodMs ? fitted : kPeriodMs;
}

// The loop's beat 1 relative to the take's first sample: beat k of the take
// is beat (firstBeat + k) % N of its bar.
double loopOrigin(const Take& take, double periodMs)
{
    return take.startMs - take.firstBeat * periodMs;
}

// The median offset of the beat notes in [fromMs, toMs) from the loop's
// beats: where the program puts a beat against the audio, whatever the bar.
double noteLag(const Outputs& o, double origin, double periodMs, double fromMs, double toMs)
{
    std::vector<double> offsets;
    for (double t : within(o.beatNotes, fromMs, toMs))
        offsets.push_back(wrapped(t - origin, periodMs));
    if (offsets.empty())
        return 0;
    std::sort(offsets.begin(), offsets.end());
    const size_t n = offsets.size();
    return n % 2 ? offsets[n / 2] : (offsets[n / 2 - 1] + offsets[n / 2]) / 2;
}

// A sequencer's bar lines, from Start on: it counts clocks from Start and
// goes where a Song Position puts it.
std::vector<double> clockBars(const Outputs& o, double startMs, double toMs)
{
    return within(o.sequencerBars, startMs, toMs);
}

// Note minus the nearest Link bar (phase 0), for each note.
std::vector<double> fromLinkBars(const std::vector<double>& notes, const std::vector<LinkWatcher::Crossing>& link)
{
    std::vector<double> out;
    for (double note : notes) {
        double best = 1e9;
        for (const auto& c : link)
            if (c.phase == 0 && std::abs(note - c.atMs) < std::abs(best))
                best = note - c.atMs;
        out.push_back(best);
    }
    return out;
}

std::string describe(const std::vector<double>& v)
{
    if (v.empty())
        return "none";
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << "mean " << mean(v) << " sd " << spread(v) << " max |.| " << largest(v)
      << " ms (" << v.size() << ")";
    return s.str();
}

TEST(BarsEndToEnd, BarNotesOscBarsLinkAndStartFollowTheLoopsBeatOneAndBarOneMovesIt)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-bars-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config" / "Ritmolino");
    const std::string midiLog = (work / "midi.log").string();

    OscReceiver osc;
    LinkWatcher link(kBeatsPerBar);
    std::ofstream(work / "config" / "Ritmolino" / "Ritmolino.conf")
        << "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\nBarNote=" << kBarNote
        << "\n[Analysis]\nTracker=enhanced\nBeatsPerBar=" << kBeatsPerBar << "\n[Sync]\nLink=1\n"
        << "OscTarget=osc.udp://127.0.0.1:" << osc.port() << "/\n";

    std::random_device entropy;
    std::mt19937 rng(entropy());
    std::uniform_int_distribution<int> pause(0, 1000);

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    // Releases "Sample" and presses it again, with a pause between the two
    // clicks so they never make a double click; the new stream numbers its
    // port anew, so it is looked up by its prefix.
    std::string port = "Ritmolino:in_0";
    const auto toggleSample = [&](bool pressAgain) {
        if (!stage.releaseSample(sampleY, port) || !pressAgain)
            return !hasPort(stage.jack, port);
        std::this_thread::sleep_for(600ms);
        click(stage.window, stage.geometry.width / 6, sampleY);
        const std::string fresh = stage.jack.waitForPortStartingWith("Ritmolino:in_", 10s);
        if (fresh.empty())
            return false;
        port = fresh;
        return true;
    };

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    std::vector<Take> takes;
    std::vector<size_t> judged;
    int spare = kSpareTakes;
    for (size_t run = 0; run < kFirstBeats.size(); ++run) {
        for (;;) {
            if (!takes.empty()) {
                ASSERT_TRUE(toggleSample(true)) << "releasing and pressing \"Sample\" did not restart the stream";
            }
            Take take{run, kFirstBeats[run], kPlaySeconds, pause(rng)};
            const std::vector<float> loop = testsupport::barLoop(kRate, kBpm, take.seconds, kBeatsPerBar, take.firstBeat);
            std::this_thread::sleep_for(std::chrono::milliseconds(take.pauseMs));
            const unsigned xrunsBefore = player.xruns();
            ASSERT_TRUE(player.play(loop, port, 120s)) << player.error();
            take.startMs = monotonicMs(player.startedAt());
            take.xruns = player.xruns() - xrunsBefore;
            takes.push_back(take);
            if (take.xruns == 0 || spare == 0)
                break;
            --spare;
        }
        judged.push_back(takes.size() - 1);
    }

    // The Bar 1 run: the loop from beat 1, "Bar 1" pressed on a beat 3; a
    // take with xruns or a slow press is played again too, while spare takes
    // last.
    const int pressedBeat = int(std::ceil((kBarOnePressFromMs / kPeriodMs - 2) / kBeatsPerBar)) * kBeatsPerBar + 2;
    const std::vector<float> barOneLoop = testsupport::barLoop(kRate, kBpm, kBarOnePlaySeconds, kBeatsPerBar, 0);
    Take barOne;
    bool pressed = false;
    double pressBeganMs = 0, pressEndedMs = 0;
    for (;;) {
        ASSERT_TRUE(toggleSample(true)) << "releasing and pressing \"Sample\" did not restart the stream";
        const double previousStartMs = monotonicMs(player.startedAt());
        barOne = Take{kFirstBeats.size(), 0, kBarOnePlaySeconds, 0};
        const unsigned xrunsBefore = player.xruns();
        bool played = false;
        std::atomic<bool> over{false};
        std::thread playing([&] {
            played = player.play(barOneLoop, port, 120s);
            over = true;
        });
        // startedAt() holds the previous take's start until this one's.
        while (monotonicMs(player.startedAt()) <= previousStartMs && !over)
            std::this_thread::sleep_for(5ms);
        // The window has the keyboard a beat ahead; the key leaves a little
        // before the beat, as starting the command takes a few milliseconds;
        // the nearest beat is what counts.
        std::this_thread::sleep_until(player.startedAt() +
                                      std::chrono::milliseconds(int((pressedBeat - 1) * kPeriodMs)));
        pressed = stage.focus();
        std::this_thread::sleep_until(player.startedAt() +
                                      std::chrono::milliseconds(int(pressedBeat * kPeriodMs) - 20));
        pressBeganMs = monotonicMs(std::chrono::steady_clock::now());
        pressed = stage.key("b") && pressed;
        pressEndedMs = monotonicMs(std::chrono::steady_clock::now());
        playing.join();
        ASSERT_TRUE(played) << player.error();
        barOne.startMs = monotonicMs(player.startedAt());
        barOne.xruns = player.xruns() - xrunsBefore;
        // A press that took a good part of a beat (a busy machine held up
        // the focus call or the key) landed who knows where: play it again.
        const bool pressClear = pressEndedMs - pressBeganMs <= kPeriodMs / 4;
        std::cout << "Bar 1 run: xruns " << barOne.xruns << ", the press took " << pressEndedMs - pressBeganMs
                  << " ms\n";
        if ((barOne.xruns == 0 && pressClear) || spare == 0)
            break;
        --spare;
    }
    EXPECT_TRUE(pressed) << "could not give the window the keyboard for \"Bar 1\"";

    EXPECT_TRUE(toggleSample(false)) << "releasing \"Sample\" did not close the stream";
    const Stage::Quit quit = stage.quit(15s);
    EXPECT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";

    Outputs o;
    auto messages = fakeMidiEvents(readFakeMidiLog(midiLog), "msg");
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b) { return dueTimeMs(a) < dueTimeMs(b); });
    testsupport::ClockFollower sequencer(kBeatsPerBar);
    for (const auto& e : messages)
        sequencer.message(e.status, e.data1, e.data2, dueTimeMs(e));
    o.sequencerBars = sequencer.barLines();
    o.positionsWhilePlaying = sequencer.positionsWhilePlaying();
    for (const auto& e : messages) {
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            (e.data1 == kBarNote ? o.barNotes : o.beatNotes).push_back(dueTimeMs(e));
        else if (e.status == 0xFA)
            o.starts.push_back(dueTimeMs(e));
        else if (e.status == 0xF8)
            o.clocks.push_back(dueTimeMs(e));
    }
    for (const auto& m : osc.all())
        if (m.path == "/ritmolino/bar")
            o.oscBars.push_back(m.atMs);
    o.link = link.crossings();
    for (auto* v : {&o.beatNotes, &o.barNotes, &o.starts, &o.clocks, &o.oscBars})
        std::sort(v->begin(), v->end());

    for (size_t i = 0; i < takes.size(); ++i) {
        const Take& take = takes[i];
        const bool isJudged = std::find(judged.begin(), judged.end(), i) != judged.end();
        const double lockedMs = take.startMs + kLockedFromMs, endMs = take.startMs + take.seconds * 1000;
        const double period = pace(o, lockedMs, endMs);
        const double origin = loopOrigin(take, period);
        const double lag = noteLag(o, origin, period, lockedMs, endMs);
        const std::vector<double> bars = barOffsets(within(o.barNotes, lockedMs, endMs), origin + lag, period, 0);
        const std::vector<double> oscBars = barOffsets(within(o.oscBars, lockedMs, endMs), origin + lag, period, 0);
        const std::vector<double> link = fromLinkBars(within(o.barNotes, lockedMs, endMs), o.link);
        const std::vector<double> starts = within(o.starts, take.startMs, endMs);
        // The run's Start against its nearest bar note, and where in the loop it fell.
        double startToBarNote = 1e9, startInLoop = NAN;
        if (!starts.empty()) {
            for (double b : within(o.barNotes, take.startMs, endMs))
                if (std::abs(starts.front() - b) < std::abs(startToBarNote))
                    startToBarNote = starts.front() - b;
            startInLoop = (starts.front() - origin) / period;
        }
        // Should beat 1 have moved after Start, a sequencer is put back two
        // bars later: its bars are judged from then on.
        double movedMs = -INFINITY;
        if (!starts.empty()) {
            const std::vector<double> ones = within(o.barNotes, starts.front(), endMs);
            for (size_t k = 1; k < ones.size(); ++k)
                if (std::abs(ones[k] - ones[k - 1] - kBeatsPerBar * period) > period / 4)
                    movedMs = ones[k];
        }
        const double sequencerFromMs = std::max(lockedMs, movedMs + (2 * kBeatsPerBar - 0.5) * period);
        const std::vector<double> sequencerBars = barOffsets(
            within(clockBars(o, starts.empty() ? endMs : starts.front(), endMs), sequencerFromMs, endMs),
            origin + lag, period, 0);
        std::cout << std::fixed << std::setprecision(1) << "run " << take.run + 1 << " (take " << i + 1
                  << "): loop from beat " << take.firstBeat + 1 << " after " << take.pauseMs << " ms, period "
                  << period << " ms, xruns " << take.xruns << (isJudged ? "" : " (not judged: played again)")
                  << "; beat notes' lag " << lag << " ms; from the loop's beat 1 plus that lag: bar notes "
                  << describe(bars) << ", OSC bars " << describe(oscBars) << ", the clock's bars from Start "
                  << describe(sequencerBars)
                  << (sequencerFromMs > lockedMs ? " (beat 1 moved after Start: judged from two bars later)" : "") << "; bar notes from the loop's beat 1 itself "
                  << describe(barOffsets(within(o.barNotes, lockedMs, endMs), origin, period, 0))
                  << "; bar notes from Link's bar: " << describe(link) << "; Start " << starts.size()
                  << "x, minus its bar note " << startToBarNote << " ms, at loop beat " << std::setprecision(2)
                  << startInLoop << "\n";
        if (!isJudged)
            continue;
        const std::string key = "run" + std::to_string(take.run + 1) + "_";
        RecordProperty(key + "bar_note_offset_max_ms", std::to_string(largest(bars)));
        RecordProperty(key + "osc_bar_offset_max_ms", std::to_string(largest(oscBars)));
        RecordProperty(key + "link_bar_offset_max_ms", std::to_string(largest(link)));
        const std::string run = "run " + std::to_string(take.run + 1) + " (loop from beat " +
                                std::to_string(take.firstBeat + 1) + "): ";
        // About five bars after the first 10 s.
        EXPECT_GE(bars.size(), 4u) << run << "too few bar notes";
        EXPECT_LE(largest(bars), kOnBeatOneMs) << run << "bar notes not on the loop's beat 1";
        EXPECT_GE(oscBars.size(), 4u) << run << "too few OSC bar messages";
        EXPECT_LE(largest(oscBars), kOnBeatOneMs) << run << "OSC bar messages not on the loop's beat 1";
        EXPECT_GE(sequencerBars.size(), sequencerFromMs > lockedMs ? 2u : 4u) << run << "too few clock bars";
        EXPECT_LE(largest(sequencerBars), kOnBeatOneMs)
            << run << "a sequencer started by the clock does not keep the loop's bars";
        EXPECT_LE(largest(link), kLinkBarMs) << run << "the Link session's bar is not on the bar notes";
        EXPECT_LE(std::abs(lag), 0.15 * period) << run << "beat notes not on the loop's beats";
        ASSERT_EQ(starts.size(), 1u) << run << "one MIDI Start per run";
        EXPECT_LE(std::abs(startToBarNote), 1.0) << run << "MIDI Start not on a bar note";
    }

    // Bar 1: the beat nearest the press becomes beat 1 within a beat, and stays.
    {
        const double endMs = barOne.startMs + barOne.seconds * 1000;
        const double period = pace(o, barOne.startMs + kLockedFromMs, endMs);
        const double loopStart = loopOrigin(barOne, period);
        const double lag = noteLag(o, loopStart, period, barOne.startMs + kLockedFromMs, endMs);
        const double origin = loopStart + lag;
        const double pressedAtBeat = ((pressBeganMs + pressEndedMs) / 2 - loopStart) / period;
        const std::vector<double> atPress = within(o.barNotes, pressBeganMs - period / 2, pressEndedMs + period);
        const double movedFromMs = pressEndedMs + period;
        const std::vector<double> before =
            barOffsets(within(o.barNotes, barOne.startMs + kLockedFromMs, pressBeganMs), origin, period, 0);
        const std::vector<double> after = within(o.barNotes, movedFromMs, endMs);
        const std::vector<double> onThree = barOffsets(after, origin, period, 2);
        const std::vector<double> link = fromLinkBars(after, o.link);
        const std::vector<double> sequencerOnThree =
            barOffsets(clockBars(o, pressEndedMs + (kBeatsPerBar + 1) * period, endMs), origin, period, 2);
        std::cout << std::fixed << std::setprecision(2) << "Bar 1 run: press at loop beat " << pressedAtBeat
                  << " (meant " << pressedBeat << ", beat 3 of its bar), took " << std::setprecision(1)
                  << pressEndedMs - pressBeganMs << " ms; period " << period << " ms, xruns " << barOne.xruns
                  << "; beat notes' lag " << lag << " ms; from the loop's beat 1 plus that lag: bar notes before it "
                  << describe(before) << "; bar notes on the pressed beat " << atPress.size()
                  << "; after it from beat 3 plus the lag: " << describe(onThree) << ", the first at "
                  << (after.empty() ? NAN : after.front() - pressEndedMs) << " ms after the press"
                  << "; from Link's bar: " << describe(link)
                  << "; the clock's bars from a bar after it, from beat 3 plus the lag: "
                  << describe(sequencerOnThree) << "\n";
        RecordProperty("bar_one_after_offset_max_ms", std::to_string(largest(onThree)));
        EXPECT_TRUE(pressed);
        EXPECT_NEAR(pressedAtBeat, pressedBeat, 0.4) << "the press did not land near beat 3";
        EXPECT_LE(largest(before), kOnBeatOneMs) << "bar notes before the press not on the loop's beat 1";
        // 30 s of bars of 1.92 s: about 15.
        EXPECT_GE(after.size(), 14u) << "too few bar notes after the press";
        EXPECT_LE(largest(onThree), kOnBeatOneMs) << "bar notes after the press not on the pressed beat";
        EXPECT_LE(after.empty() ? 1e9 : after.front() - pressEndedMs, kBeatsPerBar * period + kPeriodMs)
            << "the first bar note after the press is not on the pressed beat's next bar";
        EXPECT_LE(largest(link), kLinkBarMs) << "the Link session's bar did not follow the press";
        EXPECT_GE(sequencerOnThree.size(), 13u) << "too few clock bars after the press";
        EXPECT_LE(largest(sequencerOnThree), kOnBeatOneMs)
            << "a sequencer following the clock did not move to the pressed beat";
        EXPECT_EQ(o.positionsWhilePlaying, 0) << "a Song Position came while the sequencer played";
    }

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-bars-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
