// SPDX-License-Identifier: GPL-3.0-or-later
// Scheduled output as a user would set it up: the installed program, with
// "Predict beats" and "MIDI clock" on in its settings file, listening to a
// steady 125 BPM hi-hat on a JACK dummy server, its MIDI going to the PortMidi
// double, which delivers every message at its time stamp and logs when. The
// beat notes must sit steadily on the recording's beat grid (or wherever the
// beat clock locked on it: the off-beat, or a quarter of a beat off), 24
// timing clocks must run evenly under every beat, and an output offset of
// -60 ms, typed into the window two thirds into the run, must move the notes
// by its amount. The offset changes within one run because where the clock
// locks differs from run to run. Bounds are generous; the figures measured
// are printed and recorded.

#include "E2eProgram.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "ui/XvfbServer.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kSeconds = 60;
constexpr double kOffsetChangeMs = 32000; // after the start of the clip
constexpr int kOffsetMs = -60;
constexpr double kSettleMs = 15000;

const std::string kPrefix = E2E_PREFIX;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Types `value` into the Timing row's offset field. The row sits just above
// the "Sample" row (the Sync row between); its height and the field's place
// depend on the fonts, so feel for it and check the settings file, which
// every change reaches at once. Each try is judged once the program has
// handled its keys (inputHandled), however long a busy machine makes that
// take. A click that landed on a check box is undone by a second one.
bool typeOffset(const std::string& window, const Geometry& g, int sampleY, const fs::path& conf, int value)
{
    const std::string wanted = "OffsetMs=" + std::to_string(value) + "\n";
    const auto checksOn = [&] {
        const std::string text = readText(conf);
        return text.find("Predict=1") != std::string::npos && text.find("Clock=1") != std::string::npos;
    };
    // The Timing row sits above the Sync row, about 110 px above "Sample"
    // with the fonts here; the Sync row's text field lies below that range.
    for (int up = 96; up <= 150; up += 6) {
        for (const double across : {0.5, 0.58, 0.46}) {
            const int x = int(across * g.width), y = sampleY - up;
            click(window, x, y);
            xdotool("key --clearmodifiers ctrl+a");
            xdotool("type -- " + std::to_string(value));
            xdotool("key Tab");
            if (!inputHandled(window))
                return false;
            if (readText(conf).find(wanted) != std::string::npos) {
                std::cout << "offset typed at " << x << "," << y << " of " << g.width << "x" << g.height << "\n";
                return true;
            }
            if (!checksOn()) {
                click(window, x, y); // a check box: back as it was
                if (!inputHandled(window) || !checksOn())
                    return false;
            }
        }
    }
    return false;
}

TEST(EndToEndTiming, PredictedBeatsAndMidiClockLandOnTheBeatAndTheOffsetMovesThem)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-timing-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config" / "Ritmolino");
    const std::string midiLog = (work / "midi.log").string();
    const fs::path conf = work / "config" / "Ritmolino" / "Ritmolino.conf";
    std::ofstream(conf) << "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\n";
    const std::vector<float> audio = testsupport::hiHatTrack(kRate, kBpm, kSeconds);

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    const std::string window = stage.window;
    const Geometry g = stage.geometry;
    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    bool played = false;
    std::thread playing([&] { played = player.play(audio, "Ritmolino:in_0", 120s); });
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(kOffsetChangeMs)));
    const double typingMs = monotonicMs(std::chrono::steady_clock::now());
    const bool typed = typeOffset(window, g, sampleY, conf, kOffsetMs);
    const double changedMs = monotonicMs(std::chrono::steady_clock::now());
    EXPECT_TRUE(typed) << "could not type the offset into the window";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(int(kSeconds * 1000) - 15000))
        << "typing the offset took too long to leave time to measure it";
    playing.join();
    ASSERT_TRUE(played) << player.error();
    const double startMs = monotonicMs(player.startedAt());

    EXPECT_TRUE(stage.releaseSample(sampleY)) << "releasing \"Sample\" did not close the stream";
    const Stage::Quit quit = stage.quit(15s);
    EXPECT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";

    // What reached the synth, at the times the sequencer delivers it: when
    // each message was due (dueTimeMs); how late the double was is printed.
    std::vector<double> notes, clocks;
    std::vector<double> deliveryLateness;
    int starts = 0, stops = 0;
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(midiLog), "msg")) {
        const double t = dueTimeMs(e);
        deliveryLateness.push_back(lateMs(e));
        if (e.status == 0x90)
            notes.push_back(t);
        else if (e.status == 0xF8)
            clocks.push_back(t);
        else if (e.status == 0xFA)
            ++starts;
        else if (e.status == 0xFC)
            ++stops;
        else if (e.status != 0x80 && e.status != 0xB0)
            ADD_FAILURE() << "unexpected message " << e.status << " " << e.data1 << " " << e.data2;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);

    // The settled notes: from 15 s in, leaving out those of the time it took
    // to type the offset.
    std::vector<double> settled;
    for (double t : notes)
        if (t >= startMs + kSettleMs && t <= startMs + kSeconds * 1000 && (t < typingMs || t > changedMs))
            settled.push_back(t);
    const std::vector<double> number = beatNumbers(settled, kPeriodMs);
    std::vector<double> before, after, nearBefore, nearAfter, kBefore, kAfter, kNear, kNearAfter;
    for (size_t i = 0; i < settled.size(); ++i) {
        const double t = settled[i];
        (t < changedMs ? before : after).push_back(t);
        (t < changedMs ? kBefore : kAfter).push_back(number[i]);
        if (t < changedMs && t > typingMs - 4000) {
            nearBefore.push_back(t);
            kNear.push_back(number[i]);
        }
        if (t > changedMs && t < changedMs + 4000) {
            nearAfter.push_back(t);
            kNearAfter.push_back(number[i]);
        }
    }
    // Enough notes to fit a grid to (about 35 and 25 on a quiet machine).
    ASSERT_GE(before.size(), 10u);
    ASSERT_GE(after.size(), 8u);

    // Each part against its own fitted grid: a dummy JACK server on a busy
    // machine can run a little slower than the monotonic clock, which
    // stretches the clip's beats in real time by as much. The period must
    // stay within 2% of the clip's.
    const Line lineBefore = fitLine(kBefore, before, kPeriodMs), lineAfter = fitLine(kAfter, after, kPeriodMs);
    EXPECT_NEAR(lineBefore.periodMs, kPeriodMs, 0.02 * kPeriodMs);
    const auto resBefore = residuals(lineBefore, kBefore, before);
    const double spreadBefore = spread(resBefore), spreadAfter = spread(residuals(lineAfter, kAfter, after));
    // Generous bounds: on a loaded two-core machine the dummy server's speed
    // wanders and a straight grid cannot follow it. The figures themselves
    // are printed below and reported; a quiet machine gives 3-6 ms.
    EXPECT_LE(spreadBefore, 25.0);
    EXPECT_LE(spreadAfter, 25.0);
    // The move: the notes of the four seconds after the change against the
    // grid of the four seconds before it, carried on. Over a longer time the
    // clock's own wander on a busy machine (xruns shift the audio) would add
    // to it.
    const Line lineNear = fitLine(kNear, nearBefore, kPeriodMs);
    std::cout << "offset typed between " << typingMs - startMs << " and " << changedMs - startMs
              << " ms into the clip; " << nearBefore.size() << " notes before it and " << nearAfter.size()
              << " after it measure the move\n";
    const double shift = mean(residuals(lineNear, kNearAfter, nearAfter));
    EXPECT_NEAR(shift, double(kOffsetMs), 30.0);
    const double centre = wrapped(lineBefore.a - startMs, lineBefore.periodMs);

    // The clock under the settled beats before the change.
    std::vector<double> under;
    for (double c : clocks)
        if (c >= before.front() && c <= before.back())
            under.push_back(c);
    const double clocksPerBeat = double(under.size() - 1) / double(kBefore.back() - kBefore.front());
    std::vector<double> intervals;
    for (size_t i = 1; i < under.size(); ++i)
        intervals.push_back(under[i] - under[i - 1]);
    double worstNoteToClock = 0;
    for (double n : settled) {
        const auto c = std::lower_bound(clocks.begin(), clocks.end(), n - 2);
        worstNoteToClock = std::max(worstNoteToClock, c == clocks.end() ? 1e9 : std::abs(*c - n));
    }
    EXPECT_NEAR(clocksPerBeat, 24.0, 0.1);
    EXPECT_LE(spread(intervals), 3.0);
    EXPECT_LE(worstNoteToClock, 2.0);

    std::cout << "grid fitted at " << lineBefore.periodMs << " ms (clip " << kPeriodMs << " ms); notes sit " << centre
              << " ms from the clip's beats; offset 0: " << before.size() << " notes, spread (sd) " << spreadBefore
              << " ms, max |residual| "
              << std::max(-*std::min_element(resBefore.begin(), resBefore.end()),
                          *std::max_element(resBefore.begin(), resBefore.end()))
              << " ms; offset " << kOffsetMs << ": " << after.size() << " notes, spread (sd) " << spreadAfter
              << " ms, moved by " << shift << " ms; clocks per beat " << clocksPerBeat << ", interval "
              << mean(intervals) << " ms, spread (sd) " << spread(intervals) << " ms, min "
              << *std::min_element(intervals.begin(), intervals.end()) << ", max "
              << *std::max_element(intervals.begin(), intervals.end()) << "; farthest beat note from a clock "
              << worstNoteToClock << " ms; the double delivered " << mean(deliveryLateness)
              << " ms late on average, at most " << *std::max_element(deliveryLateness.begin(), deliveryLateness.end())
              << " ms; Start " << starts << ", Stop " << stops << "; xruns " << player.xruns()
              << "\n";
    RecordProperty("beat_offset_sd_ms", std::to_string(spreadBefore));
    RecordProperty("clocks_per_beat", std::to_string(clocksPerBeat));
    RecordProperty("clock_interval_sd_ms", std::to_string(spread(intervals)));
    RecordProperty("offset_shift_ms", std::to_string(shift));

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-timing-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
