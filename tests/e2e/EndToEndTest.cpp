// SPDX-License-Identifier: GPL-3.0-or-later
// Ritmolino as a new user would run it: the installed program, no test hooks
// inside it, listening to a recording with a steady 100 BPM hi-hat played into
// its audio input, driven only through the X server. What leaves it as MIDI
// must agree with what the offline tool finds in the same recording, because
// the live path and the offline path are the same analysis.

#include "ProgramDriver.h"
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
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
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
    XvfbServer x;
    const std::string display = x.start();
    ASSERT_FALSE(display.empty()) << x.error();
    testsupport::JackServer jack(kRate, 1024);
    ASSERT_TRUE(jack.start()) << jack.error();
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("LD_LIBRARY_PATH", PORTMIDI_DOUBLE_DIR, 1);
    setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth", 1);
    setenv("RITMOLINO_FAKE_MIDI_LOG", midiLog.c_str(), 1);

    std::optional<Program> program;
    {
        testsupport::JackClientLock lock("Ritmolino");
        program.emplace(kPrefix + "/bin/ritmolino");
        ASSERT_TRUE(jack.waitForClient("Ritmolino", 20s)) << "the program did not reach the sound server";
    }
    const std::string window = [] {
        std::string out = runCommand("timeout 20 xdotool search --sync --onlyvisible --name '^Ritmolino$'").out;
        return out.substr(0, out.find('\n'));
    }();
    ASSERT_FALSE(window.empty()) << "no main window";
    const Geometry g = windowGeometry(window);

    // Press "Sample", the left button of the row above the bottom buttons.
    // Its height depends on the fonts; feel upwards from the bottom row until
    // the stream's input port shows up. Everything passed on the way is
    // disabled until sampling starts.
    int sampleY = -1;
    for (int fromBottom = 70; fromBottom <= 120 && sampleY < 0; fromBottom += 8) {
        click(window, g.width / 6, g.height - fromBottom);
        if (jack.waitForPort("Ritmolino:in_0", 1500ms))
            sampleY = g.height - fromBottom;
    }
    if (sampleY < 0)
        screenshot(g, (work / "no-sample.png").string());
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
    const double startMs =
        double(std::chrono::duration_cast<std::chrono::microseconds>(player.startedAt().time_since_epoch()).count()) /
        1000.0;

    // Release "Sample" and quit through the File menu.
    click(window, g.width / 6, sampleY);
    for (int i = 0; i < 50 && hasPort(jack, "Ritmolino:in_0"); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(hasPort(jack, "Ritmolino:in_0")) << "releasing \"Sample\" did not close the stream";
    {
        testsupport::JackClientLock lock("Ritmolino");
        // Real key presses go to the focused window; GTK ignores sent ones.
        xdotool("windowfocus --sync " + window);
        xdotool("key F10");
        std::this_thread::sleep_for(400ms);
        xdotool("key Down");
        std::this_thread::sleep_for(200ms);
        xdotool("key Return");
        EXPECT_EQ(program->waitForExit(15s), 0) << "the program did not quit cleanly";
    }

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

    // Every beat note ends three ticks later, before the next one starts.
    for (double on : settled) {
        const auto off = std::lower_bound(noteOffs.begin(), noteOffs.end(), on);
        ASSERT_NE(off, noteOffs.end()) << "no note off after the note on at " << on;
        EXPECT_GE(*off - on, 40) << on;
        EXPECT_LE(*off - on, 120) << on;
    }

    // Between beats the phase controller falls as a sawtooth from 127.
    for (size_t i = 0; i + 1 < settled.size(); ++i) {
        std::vector<int> values;
        for (const auto& [t, v] : controllers)
            if (t >= settled[i] && t < settled[i + 1])
                values.push_back(v);
        ASSERT_GE(values.size(), 10u) << "between beats at " << settled[i];
        EXPECT_EQ(values.front(), 127);
        EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend())) << "not falling after " << settled[i];
        EXPECT_LT(values.back(), 30);
    }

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
