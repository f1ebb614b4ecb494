// SPDX-License-Identifier: GPL-3.0-or-later
// Ritmolino as a new user would run it: the installed program, no test hooks
// inside it, listening to a recording with a steady 100 BPM hi-hat played into
// its audio input, driven only through the X server. What leaves it as MIDI
// must agree with what the offline tool finds in the same recording, because
// the live path and the offline path are the same analysis.

#include "E2eProgram.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "tools/RunCommand.h"
#include "ui/XvfbServer.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 100;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kSeconds = 60;
constexpr double kSettleMs = 15000;

const std::string kPrefix = E2E_PREFIX;

TEST(EndToEnd, TheInstalledProgramTurnsAStreamOfHiHatsIntoMidiBeats)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config");
    const std::string wav = (work / "hi-hats-100bpm.wav").string();
    const std::string midiLog = (work / "midi.log").string();

    // The recording, and what the offline tool finds in it.
    const std::vector<float> audio = testsupport::hiHatTrack(kRate, kBpm, kSeconds);
    ASSERT_TRUE(testsupport::writeFloatWav(wav, audio, kRate));
    const CommandResult offline = runCommand(kPrefix + "/bin/ritmolino-analyse --format json " + shellQuote(wav));
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    const json found = json::parse(offline.out);
    std::vector<double> offlineBeats;
    for (const json& b : found["beats"])
        if (b[0].get<double>() >= kSettleMs)
            offlineBeats.push_back(b[0]);
    ASSERT_GE(offlineBeats.size(), 10u);
    const double offlinePeriod = (offlineBeats.back() - offlineBeats.front()) / double(offlineBeats.size() - 1);
    std::cout << "offline: tempo " << found["tempo_bpm"] << " BPM, tracked " << found["tracked_tempo_bpm"]
              << " BPM, beat period after 15 s " << offlinePeriod << " ms\n";

    // A desktop, a sound server and a synth, all private to this test.
    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    const std::string window = stage.window;
    const Geometry g = stage.geometry;

    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    // Play the recording into the program's input, as a band on stage would.
    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    bool played = false;
    std::thread playing([&] { played = player.play(audio, "Ritmolino:in_0", 120s); });
    std::this_thread::sleep_for(45s);
    screenshot(g, std::string(RITMOLINO_BINARY_DIR) + "/screenshot-sampling.png");
    playing.join();
    ASSERT_TRUE(played) << player.error();
    const double startMs = monotonicMs(player.startedAt());

    // Release "Sample" and quit through the File menu.
    EXPECT_TRUE(stage.releaseSample(sampleY)) << "releasing \"Sample\" did not close the stream";
    const Stage::Quit quit = stage.quit(30s);
    ASSERT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";

    // What reached the synth.
    const auto log = readFakeMidiLog(midiLog);
    std::vector<double> noteOns, noteOffs;
    std::vector<std::pair<double, int>> controllers;
    for (const auto& e : fakeMidiEvents(log, "msg")) {
        const double t = double(e.timeMs);
        if (e.status == 0x90 && e.data1 == 0 && e.data2 == 127)
            noteOns.push_back(t);
        else if (e.status == 0x80 && e.data1 == 0 && e.data2 == 0)
            noteOffs.push_back(t);
        else if (e.status == 0xB0 && e.data1 == 0)
            controllers.emplace_back(t, e.data2);
        else
            ADD_FAILURE() << "unexpected message " << e.status << " " << e.data1 << " " << e.data2;
    }
    std::vector<double> settled;
    for (double t : noteOns)
        if (t >= startMs + kSettleMs && t <= startMs + kSeconds * 1000)
            settled.push_back(t);
    ASSERT_GE(settled.size(), 20u);

    // The beat period agrees with the offline analysis.
    const double livePeriod = (settled.back() - settled.front()) / double(settled.size() - 1);
    EXPECT_NEAR(livePeriod, offlinePeriod, 0.02 * offlinePeriod)
        << "live beats every " << livePeriod << " ms, offline every " << offlinePeriod << " ms";

    // Every beat note ends on the third tick after it, before the next one
    // starts. Each tick sends one controller message, so in the log, whatever
    // the clock says: note on, controller 127 (tick 0), controller (tick 1),
    // controller (tick 2), note off, controller (tick 3).
    std::vector<char> kinds; // n: note on, f: note off, c: controller, in log order
    std::vector<double> noteOnTimes;
    for (const auto& e : fakeMidiEvents(log, "msg")) {
        kinds.push_back(e.status == 0x90 ? 'n' : e.status == 0x80 ? 'f' : 'c');
        if (e.status == 0x90)
            noteOnTimes.push_back(double(e.timeMs));
    }
    size_t beatsChecked = 0;
    for (size_t i = 0, beat = 0; i < kinds.size(); ++i) {
        if (kinds[i] != 'n')
            continue;
        const double on = noteOnTimes[beat++];
        if (on < startMs + kSettleMs || on > startMs + kSeconds * 1000)
            continue;
        const std::string following(kinds.begin() + long(i), kinds.begin() + long(std::min(kinds.size(), i + 6)));
        EXPECT_EQ(following, "ncccfc") << "the note on at " << on << " and what follows it";
        ++beatsChecked;
    }
    EXPECT_EQ(beatsChecked, settled.size());

    // Between beats the phase controller falls as a sawtooth from 127 towards
    // 0. How far it gets depends on when the last tick before the next beat
    // ran, so the bottom is checked on most beats, not on every one. The
    // controllers of a beat are those between its note on and the next one in
    // the log: a late tick and the one after it may share a millisecond.
    std::vector<std::vector<int>> beatControllers; // one per note on, in order
    std::vector<double> beatTimes;
    for (const auto& e : fakeMidiEvents(log, "msg")) {
        if (e.status == 0x90) {
            beatControllers.emplace_back();
            beatTimes.push_back(double(e.timeMs));
        } else if (e.status == 0xB0 && !beatControllers.empty()) {
            beatControllers.back().push_back(e.data2);
        }
    }
    std::vector<size_t> ticksPerBeat;
    std::vector<int> lastValues;
    for (size_t i = 0; i + 1 < beatControllers.size(); ++i) {
        if (beatTimes[i] < startMs + kSettleMs || beatTimes[i + 1] > startMs + kSeconds * 1000)
            continue;
        const std::vector<int>& values = beatControllers[i];
        ASSERT_GE(values.size(), 2u) << "between beats at " << beatTimes[i];
        EXPECT_EQ(values.front(), 127);
        EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend())) << "not falling after " << beatTimes[i];
        EXPECT_LT(values.back(), 127) << "the phase did not move after " << beatTimes[i];
        ticksPerBeat.push_back(values.size());
        lastValues.push_back(values.back());
    }
    ASSERT_GE(ticksPerBeat.size(), 10u);
    std::sort(ticksPerBeat.begin(), ticksPerBeat.end());
    std::sort(lastValues.begin(), lastValues.end());
    std::cout << "ticks per beat: min " << ticksPerBeat.front() << ", median " << ticksPerBeat[ticksPerBeat.size() / 2]
              << ", max " << ticksPerBeat.back() << "; last controller value before a beat: median "
              << lastValues[lastValues.size() / 2] << ", max " << lastValues.back() << "\n";
    EXPECT_LT(lastValues[lastValues.size() / 2], 30) << "the sawtooth does not reach the bottom on most beats";

    // How close each beat note lies to the recording's true beat: the
    // program's real latency and jitter.
    std::vector<double> offsets;
    for (double t : settled) {
        const double sinceStart = t - startMs;
        offsets.push_back(sinceStart - std::round(sinceStart / kPeriodMs) * kPeriodMs);
    }
    std::cout << "live: " << settled.size() << " beats after 15 s, period " << livePeriod
              << " ms; note on minus true beat: mean " << mean(offsets) << " ms, spread (sd) " << spread(offsets)
              << " ms, min " << *std::min_element(offsets.begin(), offsets.end()) << ", max "
              << *std::max_element(offsets.begin(), offsets.end()) << "; xruns " << player.xruns() << "\n";
    RecordProperty("beat_offset_mean_ms", std::to_string(mean(offsets)));
    RecordProperty("beat_offset_sd_ms", std::to_string(spread(offsets)));

    // The chosen devices were stored.
    std::ifstream conf(work / "config" / "Ritmolino" / "Ritmolino.conf");
    ASSERT_TRUE(conf) << "no settings file";
    std::stringstream text;
    text << conf.rdbuf();
    EXPECT_NE(text.str().find("[Audio]\nDeviceName=JACK Audio Connection Kit: system\nSampleRate=44100"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("[MIDI]\nDeviceName=E2E Synth"), std::string::npos) << text.str();

    fs::remove_all(work);
}

} // namespace
