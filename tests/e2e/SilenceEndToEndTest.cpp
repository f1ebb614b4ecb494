// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program with every output that could run on by itself turned
// on (the enhanced tracker, predicted beats, MIDI clock, an OSC target) and
// nothing to listen to: 20 s of digital silence into its input. No beat may
// come out of that: no note, no Start, no timing clock. The OSC target names a
// host that never resolves because the test's private network has a name
// server that takes queries and never answers, so a lookup is always under
// way; quitting must not wait for it.
//
// One program start: the silent run first, then, still sampling, the quit,
// timed from the key that picks "Quit" to the process's exit, picked the
// moment a fresh query has reached the name server, so that a lookup is
// certainly in progress.

#include "E2eProgram.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/Promises.h"
#include "support/SilentNameServer.h"
#include "ui/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kSilentSeconds = 20;

const std::string kPrefix = E2E_PREFIX;

TEST(SilenceEndToEnd, SilenceSendsNoNoteStartOrClockAndQuitDoesNotWaitForAStalledLookup)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-silence-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config" / "Ritmolino");
    const std::string midiLog = (work / "midi.log").string();
    std::ofstream(work / "config" / "Ritmolino" / "Ritmolino.conf")
        << "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\n[Analysis]\nTracker=enhanced\n"
           "[Sync]\nOscTarget=osc.udp://ritmolino-osc-target.example:9000/\n";

    testsupport::SilentNameServer dns;
    ASSERT_TRUE(dns.start()) << dns.error();

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    const std::vector<float> silence(size_t(kSilentSeconds * kRate), 0.0f);
    ASSERT_TRUE(player.play(silence, "Ritmolino:in_0", 120s)) << player.error();

    // While sampling the target's host is looked up again and again, each
    // lookup sending a query every few seconds until the resolver gives up;
    // one that has just reached the name server stalls for seconds, so quit
    // now, still sampling.
    const bool asked = dns.waitForQuery(dns.queries(), promises::kHangGuard);
    EXPECT_TRUE(asked) << "the program never asked the name server for the OSC target's host";
    const Stage::Quit quit = stage.quit(promises::kHangGuard);
    ASSERT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";
    promises::reportDuration("quit_with_stalled_lookup", quit.tookMs);
    if (asked) {
        EXPECT_LT(quit.tookMs, promises::kQuitWithStalledLookup.count())
            << "quitting waited for the OSC target's lookup";
    }

    int notes = 0, starts = 0, clocks = 0, stops = 0;
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(midiLog), "msg")) {
        notes += e.status == 0x90;
        starts += e.status == 0xFA;
        clocks += e.status == 0xF8;
        stops += e.status == 0xFC;
    }
    std::cout << "silence: " << notes << " notes, " << starts << " Start, " << clocks << " clocks, " << stops
              << " Stop; " << dns.queries() << " name queries; quit took " << quit.tookMs << " ms; xruns "
              << player.xruns() << "\n";
    EXPECT_EQ(notes, 0) << "beat notes out of silence";
    EXPECT_EQ(starts, 0) << "a MIDI Start out of silence";
    EXPECT_EQ(clocks, 0) << "MIDI clock out of silence";

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-silence-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
