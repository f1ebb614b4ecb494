// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK MIDI port end to end: the installed program, headless, on a JACK
// dummy server at 256 and 1024 frames per period, with the enhanced tracker,
// "Predict beats" (offset 0), the MIDI clock and [MIDI] JackPort=1. A player
// plays the 125 BPM drum loop into its input and a JACK MIDI reader in the
// test takes its port "Ritmolino MIDI:midi_out", so notes and clocks are
// judged in the server's own frames, against the frames the player played
// the loop's beats in: no clock of the machine's comes between.
//
// The notes after the first 8 s of the take must sit on the true beats (the
// enhanced tracker's own offset on this loop is about -6.5 ms), evenly unless
// the server kept losing time, and the timing clocks must be evenly spaced. Nothing may reach the PortMidi
// device meanwhile. A take in which the server reported an xrun is played
// again, once; events near the xruns of the take judged are left out. The
// figures are printed and recorded. Last, the port must come back by itself
// after the server restarts.

#include "E2eProgram.h"
#include "HeadlessProgram.h"
#include "midi/FakeMidiLog.h"
#include "support/JackMidiReader.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kBeatMs = 60000 / kBpm;
constexpr double kPlaySeconds = 20;
constexpr double kJudgeFromMs = 8000; // after the take's start

// Generous bounds, for a busy machine.
constexpr double kOffsetMs = 15;       // |mean offset of the notes from the true beats|
constexpr double kSpreadMs = 3;        // sd of those offsets
constexpr double kClockSpreadMs = 0.5; // sd of the timing clocks' intervals
// A server that lost time more often than this in the take judged ran on a
// machine too busy to keep a beat steady to milliseconds: the notes' spread
// is printed, not judged. (Seen on a shared 2-core machine without real-time
// scheduling: 32 to 132 xruns in 20 s at 256 frames, and the notes, away from
// the xruns, scattered by 3.6 to 3.9 ms while the clocks kept 0.13 ms; with
// real-time scheduling a take has none or one.)
constexpr double kMostXrunsPerSecond = 1;

const std::string kMidiPort = "Ritmolino MIDI:midi_out";

const std::string kSettings =
    "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\nJackPort=1\n[Analysis]\nTracker=enhanced\n";

// Starts the program (under the client-name locks) and waits for its input
// and its MIDI port.
testing::AssertionResult startWithPorts(HeadlessProgram& program, testsupport::JackServer& jack)
{
    testsupport::JackClientLock audio("Ritmolino"), midi("Ritmolino MIDI");
    program.start();
    if (!jack.waitForPort("Ritmolino:in_0", 20s) || !jack.waitForPort(kMidiPort, 20s))
        return testing::AssertionFailure() << "the program's ports did not show\n" << program.log();
    return testing::AssertionSuccess();
}

class JackMidiEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(JackMidiEndToEnd, BeatNotesAndClocksLeaveTheJackPortOnTheFramesOfTheBeats)
{
    const int period = GetParam();
    const fs::path work = fs::temp_directory_path() /
                          ("ritmolino-e2e-jackmidi-" + std::to_string(period) + "-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::vector<float> loop = testsupport::drumLoop(kRate, kBpm, kPlaySeconds);

    testsupport::JackServer jack(kRate, period);
    ASSERT_TRUE(jack.start()) << jack.error();
    HeadlessProgram program(work, kSettings);
    ASSERT_TRUE(startWithPorts(program, jack));
    testsupport::JackMidiReader reader;
    ASSERT_TRUE(reader.open()) << reader.error();
    ASSERT_TRUE(reader.connectFrom(kMidiPort));
    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    std::this_thread::sleep_for(1s); // the stream and the port past their first cycles

    unsigned xruns = 0;
    size_t fromEvent = 0;
    for (int take = 0; take < 2; ++take) {
        const unsigned before = player.xruns();
        fromEvent = reader.eventCount();
        ASSERT_TRUE(player.play(loop, "Ritmolino:in_0", 120s)) << player.error();
        xruns = player.xruns() - before;
        std::cout << "period " << period << ": take " << take + 1 << ", xruns " << xruns << "\n";
        if (xruns == 0)
            break;
    }
    {
        testsupport::JackClientLock audio("Ritmolino"), midi("Ritmolino MIDI");
        EXPECT_EQ(program.stop(), 0) << program.log();
    }

    // Frames counted from the take's first sample, as the player played it.
    const uint32_t origin = player.playedAtFrame(0);
    const auto frameOf = [&](double takeMs) {
        return double(int32_t(player.playedAtFrame(size_t(std::lround(takeMs * kRate / 1000))) - origin));
    };
    std::vector<double> beats;
    for (int k = 0; k * kBeatMs < kPlaySeconds * 1000; ++k)
        beats.push_back(frameOf(k * kBeatMs));
    const double fromFrame = frameOf(kJudgeFromMs), toFrame = frameOf(kPlaySeconds * 1000 - 1);

    // Events near an xrun notice are left out (JackMidiReader::nearXrun), and counted.
    const auto ms = [](double frames) { return frames * 1000.0 / kRate; };
    std::vector<double> notes, notesNear, intervals;
    size_t clocks = 0, clocksLeftOut = 0;
    double lastClock = NAN; // NaN after a clock left out
    const auto events = reader.events();
    for (size_t i = fromEvent; i < events.size(); ++i) {
        const auto& e = events[i];
        const double frame = double(int32_t(e.frame - origin));
        if (frame < fromFrame || frame > toFrame)
            continue;
        const bool note = e.bytes[0] == 0x90 && e.bytes[1] == 0 && e.bytes[2] > 0, clock = e.bytes[0] == 0xF8;
        if (note && reader.nearXrun(e.frame)) {
            notesNear.push_back(frame);
        } else if (clock && reader.nearXrun(e.frame)) {
            ++clocksLeftOut;
            lastClock = NAN;
        } else if (note) {
            notes.push_back(frame);
        } else if (clock) {
            ++clocks;
            if (!std::isnan(lastClock))
                intervals.push_back(ms(frame - lastClock));
            lastClock = frame;
        }
    }
    const auto offsetsOf = [&](const std::vector<double>& at) {
        std::vector<double> offsets;
        for (double n : at) {
            double best = INFINITY;
            for (double b : beats)
                if (std::abs(n - b) < std::abs(best))
                    best = n - b;
            offsets.push_back(ms(best));
        }
        return offsets;
    };
    const std::vector<double> offsets = offsetsOf(notes);
    const double offsetMean = offsets.empty() ? NAN : mean(offsets);
    const double offsetSpread = offsets.size() > 1 ? spread(offsets) : NAN;
    const double clockMean = intervals.empty() ? NAN : mean(intervals);
    const double clockSpread = intervals.size() > 1 ? spread(intervals) : NAN;
    // Every note of the span, near xruns or not: on a busy machine too few may
    // stand clear of them, and a few a cycle off do not move the median.
    std::vector<double> everyNote = notes;
    everyNote.insert(everyNote.end(), notesNear.begin(), notesNear.end());
    const double medianOffset = everyNote.empty() ? NAN : median(offsetsOf(everyNote));
    const bool busy = xruns > kMostXrunsPerSecond * kPlaySeconds;

    std::cout << std::fixed << std::setprecision(2) << "period " << period << " frames, xruns " << xruns << ": "
              << notes.size() << " notes, offset from the true beats: mean " << offsetMean << " ms ("
              << offsetMean * kRate / 1000 << " frames), sd " << offsetSpread << " ms; " << clocks
              << " clocks, interval mean " << clockMean << " ms, sd " << clockSpread << " ms; left out near xruns: "
              << notesNear.size() << " notes, " << clocksLeftOut << " clocks\n";
    RecordProperty("xruns", int(xruns));
    RecordProperty("notes", int(notes.size()));
    RecordProperty("offset_mean_ms", std::to_string(offsetMean));
    RecordProperty("offset_sd_ms", std::to_string(offsetSpread));
    RecordProperty("clocks", int(clocks));
    RecordProperty("left_out_near_xruns", int(notesNear.size() + clocksLeftOut));
    RecordProperty("clock_interval_sd_ms", std::to_string(clockSpread));

    // Nothing went to the MIDI device while the JACK port was on.
    EXPECT_TRUE(fakeMidiEvents(readFakeMidiLog(program.midiLog()), "msg").empty());
    // About 24 notes in the 12 s judged; far fewer leave nothing to judge.
    ASSERT_GE(everyNote.size(), 18u) << program.log();
    ASSERT_GE(clocks + clocksLeftOut, 24u * 8) << "the clock ran for too few beats";
    if (!busy) {
        ASSERT_GE(notes.size(), 8u) << "too few notes away from xruns to judge";
        EXPECT_LE(std::abs(offsetMean), kOffsetMs) << "the notes are off the beat";
        EXPECT_LE(offsetSpread, kSpreadMs) << "the notes scatter";
        ASSERT_GE(intervals.size(), 24u * 4) << "too few clocks away from xruns to judge";
    } else {
        // A server that kept losing time: the notes' place, not their spread,
        // and the clocks over at least a beat clear of the xruns.
        std::cout << "the server lost time " << xruns << " times in " << kPlaySeconds
                  << " s: the notes' spread is not judged; median offset of every note " << medianOffset << " ms\n";
        EXPECT_LE(std::abs(medianOffset), kOffsetMs) << "the notes are off the beat";
        ASSERT_GE(intervals.size(), 24u) << "too few clocks away from xruns to judge";
    }
    EXPECT_NEAR(clockMean, kBeatMs / 24, 0.1);
    EXPECT_LE(clockSpread, kClockSpreadMs) << "the timing clocks are uneven";

    if (!HasFailure())
        fs::remove_all(work);
}

// The server stops under the running program and comes back: the program
// must let go of both its dead clients in a safe order (libjack frees a dead
// client when the process opens another), open its MIDI port again with its
// input, and send notes there, by itself.
TEST(JackMidiEndToEndRestart, TheJackPortComesBackByItselfAfterTheServerRestarts)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-jackmidi-restart-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    testsupport::JackServer jack(kRate, 1024);
    ASSERT_TRUE(jack.start()) << jack.error();
    HeadlessProgram program(work, kSettings);
    ASSERT_TRUE(startWithPorts(program, jack));
    {
        testsupport::JackClientLock audio("Ritmolino"), midi("Ritmolino MIDI");
        jack.kill();
        std::this_thread::sleep_for(2s);
        ASSERT_TRUE(jack.startAgain()) << jack.error();
        ASSERT_TRUE(jack.waitForPort("Ritmolino:in_0", 15s)) << "the input did not come back\n" << program.log();
        ASSERT_TRUE(jack.waitForPort(kMidiPort, 15s)) << "the MIDI port did not come back\n" << program.log();
    }
    testsupport::JackMidiReader reader;
    ASSERT_TRUE(reader.open()) << reader.error();
    ASSERT_TRUE(reader.connectFrom(kMidiPort));
    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    ASSERT_TRUE(player.play(testsupport::drumLoop(kRate, kBpm, 14), "Ritmolino:in_0", 60s)) << player.error();
    size_t notes = 0;
    for (const auto& e : reader.events())
        notes += e.bytes[0] == 0x90 && e.bytes[2] > 0;
    std::cout << "after the restart: " << notes << " beat notes from the JACK port\n";
    EXPECT_GE(notes, 3u) << program.log();
    {
        testsupport::JackClientLock audio("Ritmolino"), midi("Ritmolino MIDI");
        EXPECT_EQ(program.stop(), 0) << program.log();
    }
    if (!HasFailure())
        fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(FramesPerPeriod, JackMidiEndToEnd, ::testing::Values(256, 1024),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

} // namespace
