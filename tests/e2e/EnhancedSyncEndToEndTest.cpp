// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker's beat on every output at once: the installed program
// with the enhanced tracker, predicted beats, MIDI clock, Link and OSC on,
// listening to the 125 BPM drum loop (bright off-beats) on a JACK dummy
// server, while a Link peer and an OSC receiver of the test's own listen.
//
// Once the tracker has locked, the Link session follows the program: its
// tempo is that of the beat notes (within 0.5 BPM) and its beats fall on
// them (within 10 ms). Then a press of ">>" (its key, '.') moves every later
// beat by half a beat on every output alike: the notes, the clock's beats
// (every 24th timing clock from Start), the OSC beat messages and the
// session's beats, each by half a period within 15 ms, with exactly one note
// per beat across the press.
//
// The grid is a line fitted to the notes of the locked stretch before the
// press, carried on for a few seconds after it: a busy dummy server runs a
// little slow, and the fitted pace follows it, but over longer times it
// wanders, so the 15 ms hold for the first six seconds after the press and
// every later beat after that need only sit nearer the moved grid than the
// old one. Each output's median offset from the grid before the press is its
// own lag (OSC arrives late by the sender's and the network's delay), which
// must hold unchanged against the moved grid; OSC, whose arrival times carry
// the machine's scheduling delays, is held to that by its median, each
// message only to the nearer grid. One program start; about 45 s.

#include "E2eProgram.h"
#include "LinkWatcher.h"
#include "OscReceiver.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "ui/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kPlaySeconds = 34;
constexpr double kLockedFromMs = 10000; // after the loop's start
constexpr double kPressAtMs = 20000;
// After the key went out: the window hands the press to the next block, the
// outputs see it in the next snapshot, and a note within the scheduler's
// horizon has been written already. Half a second covers that on a busy
// machine and still leaves the next beat to be checked.
constexpr double kPressSettledMs = 500;
constexpr double kCloseWindowMs = 6000; // after that, where the grid still holds to 15 ms
constexpr double kMoveToleranceMs = 15;
constexpr double kLinkBeatToleranceMs = 10;
constexpr double kLinkTempoToleranceBpm = 0.5;

const std::string kPrefix = E2E_PREFIX;

std::vector<double> within(const std::vector<double>& times, double from, double to)
{
    std::vector<double> out;
    for (double t : times)
        if (t >= from && t < to)
            out.push_back(t);
    return out;
}

// Offsets of `times` from the nearest line of `grid` moved by `shiftMs`.
std::vector<double> offsets(const std::vector<double>& times, const Line& grid, double shiftMs)
{
    std::vector<double> out;
    for (double t : times)
        out.push_back(wrapped(t - grid.a - shiftMs, grid.periodMs));
    return out;
}

double largest(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

TEST(EnhancedSyncEndToEnd, LinkFollowsTheNotesAndANudgeMovesEveryOutputByHalfABeat)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-enhanced-sync-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config" / "Ritmolino");
    const std::string midiLog = (work / "midi.log").string();

    OscReceiver osc;
    LinkWatcher link;
    std::ofstream(work / "config" / "Ritmolino" / "Ritmolino.conf")
        << "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\n[Analysis]\nTracker=enhanced\n[Sync]\nLink=1\n"
        << "OscTarget=osc.udp://127.0.0.1:" << osc.port() << "/\n";
    const std::vector<float> loop = testsupport::drumLoop(kRate, kBpm, kPlaySeconds);

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    bool played = false;
    std::atomic<bool> over{false};
    std::thread playing([&] {
        played = player.play(loop, "Ritmolino:in_0", 120s);
        over = true;
    });
    while (player.startedAt().time_since_epoch().count() == 0 && !over)
        std::this_thread::sleep_for(5ms);
    const double startMs = monotonicMs(player.startedAt());
    std::this_thread::sleep_until(player.startedAt() + std::chrono::milliseconds(int(kPressAtMs)));
    const double pressBeganMs = monotonicMs(std::chrono::steady_clock::now());
    const bool pressed = stage.pressKey("period");
    const double pressEndedMs = monotonicMs(std::chrono::steady_clock::now());
    playing.join();
    ASSERT_TRUE(played) << player.error();
    EXPECT_TRUE(pressed) << "could not give the window the keyboard for \">>\"";
    EXPECT_TRUE(stage.releaseSample(sampleY)) << "releasing \"Sample\" did not close the stream";
    const Stage::Quit quit = stage.quit(15s);
    EXPECT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";

    // Every output's beats, on the steady clock: the notes and clocks when the
    // sequencer delivers them (when due), OSC when it arrived, Link where the
    // session's timeline put them.
    std::vector<double> notes, clocks;
    double startOfClock = NAN;
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(midiLog), "msg")) {
        if (e.status == 0x90 && e.data2 > 0)
            notes.push_back(dueTimeMs(e));
        else if (e.status == 0xF8)
            clocks.push_back(dueTimeMs(e));
        else if (e.status == 0xFA && std::isnan(startOfClock))
            startOfClock = dueTimeMs(e);
    }
    std::sort(notes.begin(), notes.end());
    std::sort(clocks.begin(), clocks.end());
    std::vector<double> clockBeats;
    ASSERT_FALSE(std::isnan(startOfClock)) << "no MIDI Start";
    {
        const auto first = std::lower_bound(clocks.begin(), clocks.end(), startOfClock);
        for (auto c = first; c < clocks.end(); c += 24)
            clockBeats.push_back(*c);
    }
    std::vector<double> oscBeats;
    for (const auto& m : osc.all())
        if (m.path == "/ritmolino/beat")
            oscBeats.push_back(m.atMs);
    std::vector<double> linkBeats;
    std::vector<LinkWatcher::Crossing> crossings = link.crossings();
    for (const auto& c : crossings)
        linkBeats.push_back(c.atMs);

    // The locked stretch before the press: the grid, and Link against the notes.
    const double endMs = startMs + kPlaySeconds * 1000;
    const std::vector<double> locked = within(notes, startMs + kLockedFromMs, pressBeganMs);
    ASSERT_GE(locked.size(), 15u) << "too few notes before the press to fit a grid (about 20 expected)";
    const Line grid = fitLine(beatNumbers(locked, kPeriodMs), locked, kPeriodMs);
    const double noteBpm = 60000 / grid.periodMs;
    EXPECT_NEAR(grid.periodMs, kPeriodMs, 0.02 * kPeriodMs) << "the notes do not follow the loop's tempo";

    std::vector<double> linkTempos, noteToLink;
    for (const auto& c : crossings)
        if (c.atMs >= locked.front() && c.atMs <= locked.back())
            linkTempos.push_back(c.tempo);
    for (double note : locked) {
        const auto nearest = std::min_element(linkBeats.begin(), linkBeats.end(), [note](double a, double b) {
            return std::abs(a - note) < std::abs(b - note);
        });
        noteToLink.push_back(nearest == linkBeats.end() ? 1e9 : note - *nearest);
    }
    ASSERT_FALSE(linkTempos.empty()) << "the Link peer saw no session beat";
    const auto [slowest, fastest] = std::minmax_element(linkTempos.begin(), linkTempos.end());
    EXPECT_LE(std::max(noteBpm - *slowest, *fastest - noteBpm), kLinkTempoToleranceBpm)
        << "the Link session's tempo (" << *slowest << ".." << *fastest << " BPM) is not the notes' (" << noteBpm
        << " BPM)";
    EXPECT_LE(largest(noteToLink), kLinkBeatToleranceMs) << "the Link session's beats are not on the notes";

    // Exactly one note per beat across the press: every gap one period, one
    // of them one and a half.
    const std::vector<double> around =
        within(notes, pressBeganMs - 4 * kPeriodMs, pressEndedMs + kPressSettledMs + 4 * kPeriodMs);
    int longGaps = 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < around.size(); ++i) {
        const double gap = (around[i] - around[i - 1]) / grid.periodMs;
        gaps.push_back(gap);
        EXPECT_GE(gap, 0.75) << "two notes for one beat at " << around[i] - startMs << " ms";
        EXPECT_LE(gap, 1.75) << "a beat without a note before " << around[i] - startMs << " ms";
        longGaps += gap > 1.25;
    }
    EXPECT_GE(around.size(), 8u);
    EXPECT_EQ(longGaps, 1) << "the press did not move the notes by half a beat once";

    // Each output moved by half a beat, its own lag unchanged.
    struct Output {
        const char* name;
        const std::vector<double>& times;
        bool eachWithinTolerance; // else its median; each still nearer the moved grid
    };
    const Output outputs[] = {
        {"notes", notes, true},
        {"clock beats", clockBeats, true},
        {"OSC beats", oscBeats, false},
        {"Link beats", linkBeats, true},
    };
    const double settledMs = pressEndedMs + kPressSettledMs;
    std::ostringstream figures;
    figures << std::fixed << std::setprecision(1) << "grid " << grid.periodMs << " ms (" << noteBpm << " BPM) from "
            << locked.size() << " notes; Link tempo " << *slowest << ".." << *fastest
            << " BPM, note minus Link beat: mean " << mean(noteToLink) << " ms, max |.| " << largest(noteToLink)
            << " ms; gaps across the press:";
    for (double g : gaps)
        figures << " " << std::setprecision(2) << g;
    figures << std::setprecision(1) << "; press at " << pressBeganMs - startMs << ".." << pressEndedMs - startMs
            << " ms";
    for (const Output& o : outputs) {
        const std::vector<double> before = offsets(within(o.times, locked.front() - 1, pressBeganMs), grid, 0);
        const double lag = median(before);
        const std::vector<double> close =
            offsets(within(o.times, settledMs, settledMs + kCloseWindowMs), grid, grid.periodMs / 2);
        const std::vector<double> later = offsets(within(o.times, settledMs, endMs - 500), grid, grid.periodMs / 2);
        std::vector<double> closeFromLag, laterFromLag;
        for (double x : close)
            closeFromLag.push_back(x - lag);
        for (double x : later)
            laterFromLag.push_back(wrapped(x - lag, grid.periodMs));
        const double moved = median(close) - lag;
        figures << "; " << o.name << ": lag " << lag << " ms (sd " << (before.empty() ? NAN : spread(before))
                << "), moved by half a beat " << std::showpos << moved << std::noshowpos << " ms, worst within 6 s "
                << largest(closeFromLag) << " ms, later " << largest(laterFromLag) << " ms";
        EXPECT_GE(before.size(), 10u) << o.name << " before the press";
        EXPECT_GE(close.size(), 8u) << o.name << " after the press";
        EXPECT_LE(std::abs(moved), kMoveToleranceMs) << o.name << " did not move by half a beat";
        if (o.eachWithinTolerance) {
            EXPECT_LE(largest(closeFromLag), kMoveToleranceMs) << "not every one of the " << o.name << " moved";
        }
        EXPECT_LT(largest(laterFromLag), grid.periodMs / 4) << "some later " << o.name << " are not moved";
    }
    std::cout << figures.str() << "; xruns " << player.xruns() << "\n";
    RecordProperty("link_note_offset_max_ms", std::to_string(largest(noteToLink)));
    RecordProperty("link_tempo_bpm", std::to_string(*fastest));
    RecordProperty("note_tempo_bpm", std::to_string(noteBpm));

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-enhanced-sync-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
