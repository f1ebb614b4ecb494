// SPDX-License-Identifier: GPL-3.0-or-later
// Scheduled output as a user would set it up: the installed program, with
// the enhanced tracker, "Predict beats" and "MIDI clock" on in its settings
// file, listening to a steady 125 BPM hi-hat on a JACK dummy server, its MIDI
// going to the PortMidi double, which delivers every message at its time
// stamp and logs when. The beat notes must sit steadily on the clip's beats
// and on the tracker's offline beats of the same samples, 24 timing clocks
// must run evenly under every beat, and an output offset of -60 ms, typed
// into the window two thirds into the run, must move the notes by its amount.
//
// The tracker is the enhanced one because the classic beat clock does not
// hold this clip steadily from every start: offline, after 12288, 16384 or
// 20480 frames of silence (3 of 33 starts 4096 frames apart) it hunts at 124
// BPM for half a minute, which reads as output jitter here. The schedule and
// the outputs are the same for both trackers. Bounds are generous; the
// figures measured are printed and recorded.

#include "E2eProgram.h"
#include "OfflineBeats.h"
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
    std::ofstream(conf) << "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\n[Analysis]\nTracker=enhanced\n";
    const std::vector<float> audio = testsupport::hiHatTrack(kRate, kBpm, kSeconds);

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog, (work / "program.log").string()),
              "");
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
    int starts = 0, stops = 0, positions = 0, continues = 0;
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
        // A sequencer put back on beat 1 after the bar moved: Stop, Song Position, Continue.
        else if (e.status == 0xF2)
            ++positions;
        else if (e.status == 0xFB)
            ++continues;
        else if (e.status != 0x80 && e.status != 0xB0)
            ADD_FAILURE() << "unexpected message " << e.status << " " << e.data1 << " " << e.data2;
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(positions, continues);
    EXPECT_EQ(stops, 1 + continues);

    // The settled notes: from 15 s in, leaving out those of the time it took
    // to type the offset.
    std::vector<double> settled;
    for (double t : notes)
        if (t >= startMs + kSettleMs && t <= startMs + kSeconds * 1000 && (t < typingMs || t > changedMs))
            settled.push_back(t);
    const std::vector<double> number = beatNumbers(settled, kPeriodMs);
    std::vector<double> before, after, kBefore;
    for (size_t i = 0; i < settled.size(); ++i) {
        const double t = settled[i];
        (t < changedMs ? before : after).push_back(t);
        if (t < changedMs)
            kBefore.push_back(number[i]);
    }
    // Enough notes to fit a grid to (about 35 and 25 on a quiet machine).
    ASSERT_GE(before.size(), 10u);
    ASSERT_GE(after.size(), 8u);

    // The period of the notes must stay within 2% of the clip's; a dummy
    // JACK server on a busy machine runs a little slower than the monotonic
    // clock, which stretches the clip's beats in real time by as much.
    const Line lineBefore = fitLine(kBefore, before, kPeriodMs);
    EXPECT_NEAR(lineBefore.periodMs, kPeriodMs, 0.02 * kPeriodMs);
    // The notes against the clip's beats as the player played them (which
    // follow a busy server's wander and lost time), round wherever in the
    // beat they sit; the offset must move them by its amount.
    std::vector<double> playedBeats;
    for (int k = 0; k * kPeriodMs < kSeconds * 1000; ++k)
        playedBeats.push_back(player.playedAtMs(size_t(std::lround(k * kPeriodMs * kRate / 1000))));
    const double centre = phaseCentre(before, playedBeats, kPeriodMs);
    const std::vector<double> phaseBefore = phasesAround(before, playedBeats, kPeriodMs, centre);
    const std::vector<double> phaseAfter = phasesAround(after, playedBeats, kPeriodMs, centre + kOffsetMs);
    const double spreadBefore = spread(phaseBefore), spreadAfter = spread(phaseAfter);
    const double shift = mean(phaseAfter) - mean(phaseBefore);
    // And against the tracker's offline beats of the same samples after the
    // same silence: the output adds nothing of its own.
    const std::string log = readText(work / "program.log");
    const long preRoll = preRollFrames(log, startMs, 1024, kRate);
    ASSERT_GE(preRoll, 0) << log;
    std::string offlineError;
    const auto offline = offlineBeats(work, audio, kRate, "enhanced", preRoll, 0, offlineError);
    ASSERT_TRUE(offline) << offlineError;
    std::vector<double> offlinePlayed;
    for (double b : *offline)
        if (b >= 0)
            offlinePlayed.push_back(player.playedAtMs(size_t(b * kRate / 1000)));
    const Figures fromOffline = figuresOf(fromNearest(before, offlinePlayed));
    std::cout << "offset typed between " << typingMs - startMs << " and " << changedMs - startMs
              << " ms into the clip; live minus offline (after " << preRoll << " frames of silence): "
              << fromOffline.n << " notes, median " << fromOffline.medianMs << " ms, sd " << fromOffline.spreadMs
              << " ms\n";
    // Bounds generous for a loaded two-core machine; a quiet one gives sd
    // under 2 ms, a move within 2 ms of the offset and live within 1 ms of
    // offline.
    EXPECT_LE(spreadBefore, 8.0);
    EXPECT_LE(spreadAfter, 8.0);
    EXPECT_NEAR(shift, double(kOffsetMs), 10.0);
    EXPECT_LE(std::abs(fromOffline.medianMs), 5.0);
    // One note per beat: no beat missed or doubled on either side of the
    // change (the gap while typing is left out).
    int offBeatGaps = 0;
    for (const auto* part : {&before, &after})
        for (size_t i = 1; i < part->size(); ++i)
            offBeatGaps += std::abs((*part)[i] - (*part)[i - 1] - kPeriodMs) > kPeriodMs / 4;
    EXPECT_EQ(offBeatGaps, 0) << "beats missed or doubled";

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

    std::cout << "note period " << lineBefore.periodMs << " ms (clip " << kPeriodMs << " ms); notes sit " << centre
              << " ms from the clip's played beats; offset 0: " << before.size() << " notes, spread (sd) " << spreadBefore
              << " ms; offset " << kOffsetMs << ": " << after.size() << " notes, spread (sd) " << spreadAfter
              << " ms, moved by " << shift << " ms; gaps other than a beat " << offBeatGaps << "; clocks per beat " << clocksPerBeat << ", interval "
              << mean(intervals) << " ms, spread (sd) " << spread(intervals) << " ms, min "
              << *std::min_element(intervals.begin(), intervals.end()) << ", max "
              << *std::max_element(intervals.begin(), intervals.end()) << "; farthest beat note from a clock "
              << worstNoteToClock << " ms; the double delivered " << mean(deliveryLateness)
              << " ms late on average, at most " << *std::max_element(deliveryLateness.begin(), deliveryLateness.end())
              << " ms; Start " << starts << ", Stop " << stops << "; xruns " << player.xruns()
              << "\n";
    RecordProperty("beat_offset_sd_ms", std::to_string(spreadBefore));
    RecordProperty("live_minus_offline_median_ms", std::to_string(fromOffline.medianMs));
    RecordProperty("clocks_per_beat", std::to_string(clocksPerBeat));
    RecordProperty("clock_interval_sd_ms", std::to_string(spread(intervals)));
    RecordProperty("offset_shift_ms", std::to_string(shift));

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-timing-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
