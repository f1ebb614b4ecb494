// SPDX-License-Identifier: GPL-3.0-or-later
// Beat notes on time at every buffer size: the installed program, headless,
// on a JACK dummy server run at 256, 1024 and 2048 frames per period, with
// "Predict beats" on, offset 0 and the MIDI clock. Two programs listen at
// once on one server per size, each fed by a player of its own: the
// enhanced tracker the 125 BPM drum loop, the classic tracker a 125 BPM
// hi-hat (the second program's client is "Ritmolino-01").
//
// True beats lie where the player played them: each cycle's time as the
// player noted it, so time the server lost in an xrun moves them too. Notes
// count after the first 8 s of the take. The enhanced tracker's notes must
// sit on the loop's beats (its own offline offset on this loop is about
// -6.5 ms), evenly, and on its offline beats of the same samples heard after
// the same silence (from where the program's log puts its stream's first
// sample; a take played again after the first); its MIDI clock must run 24
// evenly spaced clocks per beat.
//
// The classic tracker's figures against the hi-hats' true beats and its own
// offline beats are printed and recorded, not held to a bound: its beat clock
// runs from the moment the analysis was set up, before the stream began, and
// where it locks depends on that history to the fraction of a millisecond
// (offline, the same take with the set-up half a millisecond earlier or later
// locks some 400 ms apart). The offline run is given the lead the program's
// log shows, which reproduces the live lock where the timing matches; its
// notes only have to come.
//
// A take in which the server reported an xrun is played again, once. The
// figures of each buffer size are printed and recorded.

#include "E2eProgram.h"
#include "HeadlessProgram.h"
#include "OfflineBeats.h"
#include "midi/FakeMidiLog.h"
#include "support/JackPlayer.h"
#include "support/JackServer.h"
#include "support/SynthesizedAudio.h"
#include "tools/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kPlaySeconds = 20;
constexpr double kJudgeFromMs = 8000; // after the take's start

// Bounds: on a loaded two-core machine the enhanced notes measured -6.3 to
// -6.9 ms from the true beats with an sd under 1 ms, 0.3 ms or less from
// their offline beats (sd under 1.4 ms), and the clocks' intervals an sd
// under 0.3 ms, at every buffer size; the margins are for a busier machine.
constexpr double kEnhancedMedianMs = 10; // |median offset from the true beats|
constexpr double kSpreadMs = 4;          // sd of the offsets from either
constexpr double kFromOfflineMs = 3;     // |median of live note minus offline beat|
constexpr double kClockSpreadMs = 1;     // sd of the timing clocks' intervals


// The headless program with one tracker, Predict, offset 0 and the clock.
std::string listenerSettings(const std::string& tracker)
{
    return "[Timing]\nPredict=1\nOffsetMs=0\n[MIDI]\nClock=1\n[Analysis]\nTracker=" + tracker + "\n";
}

// Beat note ons and timing clocks in a PortMidi double's log, when each was due.
void readNotesAndClocks(const std::string& midiLog, std::vector<double>& notes, std::vector<double>& clocks)
{
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(midiLog), "msg")) {
        if (e.status == 0x90 && e.data1 == 0 && e.data2 > 0)
            notes.push_back(dueTimeMs(e));
        else if (e.status == 0xF8)
            clocks.push_back(dueTimeMs(e));
    }
    std::sort(notes.begin(), notes.end());
    std::sort(clocks.begin(), clocks.end());
}

class BufferSizeEndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(BufferSizeEndToEnd, PredictedBeatNotesLandOnTheBeatAndOnTheOfflineBeats)
{
    const int period = GetParam();
    const fs::path work = fs::temp_directory_path() /
                          ("ritmolino-e2e-buffers-" + std::to_string(period) + "-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const std::vector<float> loop = testsupport::drumLoop(kRate, kBpm, kPlaySeconds);
    const std::vector<float> hats = testsupport::hiHatTrack(kRate, kBpm, kPlaySeconds);

    testsupport::JackServer jack(kRate, period);
    ASSERT_TRUE(jack.start()) << jack.error();
    HeadlessProgram enhanced(work / "enhanced", listenerSettings("enhanced")),
        classic(work / "classic", listenerSettings("classic"));
    {
        // One after the other, so that the enhanced one keeps the plain name.
        testsupport::JackClientLock lock("Ritmolino");
        enhanced.start();
        ASSERT_TRUE(jack.waitForPort("Ritmolino:in_0", 20s)) << enhanced.log();
        classic.start();
        ASSERT_TRUE(jack.waitForPort("Ritmolino-01:in_0", 20s)) << classic.log();
    }
    testsupport::JackPlayer player, hatPlayer;
    ASSERT_TRUE(player.open()) << player.error();
    ASSERT_TRUE(hatPlayer.open()) << hatPlayer.error();
    std::this_thread::sleep_for(1s); // both streams past their first blocks

    unsigned xruns = 0;
    std::vector<double> loopStarts, hatStarts; // of every take, on the monotonic clock
    for (int take = 0; take < 2; ++take) {
        const unsigned before = player.xruns();
        bool hatsPlayed = false;
        std::thread playingHats([&] { hatsPlayed = hatPlayer.play(hats, "Ritmolino-01:in_0", 120s); });
        const bool loopPlayed = player.play(loop, "Ritmolino:in_0", 120s);
        playingHats.join();
        ASSERT_TRUE(loopPlayed) << player.error();
        ASSERT_TRUE(hatsPlayed) << hatPlayer.error();
        loopStarts.push_back(player.playedAtMs(0));
        hatStarts.push_back(hatPlayer.playedAtMs(0));
        xruns = player.xruns() - before;
        std::cout << "period " << period << ": take " << take + 1 << ", xruns " << xruns << "\n";
        if (xruns == 0)
            break;
    }
    EXPECT_EQ(enhanced.stop(), 0) << enhanced.log();
    EXPECT_EQ(classic.stop(), 0) << classic.log();

    // Where each player played each moment of its take: the true beats, and
    // the span judged.
    struct Played {
        const testsupport::JackPlayer& player;
        double operator()(double takeMs) const { return player.playedAtMs(size_t(takeMs * kRate / 1000)); }
        std::vector<double> beats() const
        {
            std::vector<double> out;
            for (int k = 0; k * kPeriodMs < kPlaySeconds * 1000; ++k)
                out.push_back(player.playedAtMs(size_t(std::lround(k * kPeriodMs * kRate / 1000))));
            return out;
        }
    };
    const Played playedAt{player}, hatsPlayedAt{hatPlayer};
    const std::vector<double> trueBeats = playedAt.beats(), hatBeats = hatsPlayedAt.beats();
    const double fromMs = playedAt(kJudgeFromMs), toMs = playedAt(kPlaySeconds * 1000 - 1);
    const double hatsFromMs = hatsPlayedAt(kJudgeFromMs), hatsToMs = hatsPlayedAt(kPlaySeconds * 1000 - 1);

    // The enhanced tracker against the loop's true beats, and its clock from
    // its Start on (which waits for the bar to settle).
    std::vector<double> notes, clocks;
    readNotesAndClocks(enhanced.midiLog(), notes, clocks);
    const std::vector<double> judged = within(notes, fromMs, toMs);
    const Figures e = figuresOf(fromNearest(judged, trueBeats));
    const std::vector<double> clocked = clocks.empty() ? std::vector<double>{} : within(judged, clocks.front(), toMs);
    const std::vector<double> under =
        clocked.empty() ? std::vector<double>{} : within(clocks, clocked.front(), clocked.back());
    std::vector<double> intervals;
    for (size_t i = 1; i < under.size(); ++i)
        intervals.push_back(under[i] - under[i - 1]);
    const double clocksPerBeat = clocked.size() > 1 ? double(under.size() - 1) / double(clocked.size() - 1) : NAN;
    const double clockSpread = intervals.size() > 1 ? spread(intervals) : NAN;

    // Both trackers against their offline beats of the same samples.
    std::vector<double> classicNotes, unused;
    readNotesAndClocks(classic.midiLog(), classicNotes, unused);
    const std::vector<double> classicJudged = within(classicNotes, hatsFromMs, hatsToMs);
    const Figures c = figuresOf(fromNearest(classicJudged, hatBeats));
    const long enhancedPreRoll = preRollFrames(enhanced.log(), playedAt(0), period, kRate);
    const long classicPreRoll = preRollFrames(classic.log(), hatsPlayedAt(0), period, kRate);
    const double enhancedLead = leadMs(enhanced.log()), classicLead = leadMs(classic.log());
    ASSERT_GE(enhancedPreRoll, 0) << enhanced.log();
    ASSERT_GE(classicPreRoll, 0) << classic.log();
    ASSERT_GE(enhancedLead, 0) << enhanced.log();
    ASSERT_GE(classicLead, 0) << classic.log();
    // A take played again follows the earlier one in what the stream heard,
    // unless the stream was opened again in between.
    const auto earlier = [&](const std::string& log, const std::vector<double>& starts) {
        std::vector<long> frames;
        const long last = preRollFrames(log, starts.back(), period, kRate);
        for (size_t i = 0; i + 1 < starts.size(); ++i)
            if (const long at = preRollFrames(log, starts[i], period, kRate); at >= 0 && at < last)
                frames.push_back(at);
        return frames;
    };
    const Figures eo = againstOffline(work, loop, kRate, "enhanced", enhancedPreRoll, enhancedLead, judged, playedAt,
                                      earlier(enhanced.log(), loopStarts));
    const Figures co = againstOffline(work, hats, kRate, "classic", classicPreRoll, classicLead, classicJudged,
                                      hatsPlayedAt, earlier(classic.log(), hatStarts));

    std::cout << std::fixed << std::setprecision(2) << "period " << period << " frames, xruns " << xruns
              << ":\n  enhanced: " << e.n << " notes, offset from the true beats: median " << e.medianMs << " ms, sd "
              << e.spreadMs << " ms; live minus offline (after " << enhancedPreRoll << " frames of silence): median "
              << eo.medianMs << " ms, sd " << eo.spreadMs << " ms, " << eo.within5
              << " within 5 ms\n  clock: " << clocksPerBeat << " per beat over " << clocked.size()
              << " beats, interval sd " << clockSpread << " ms\n  classic on hi-hats: " << c.n
              << " notes, offset from the true beats: median " << c.medianMs << " ms, sd " << c.spreadMs
              << " ms; live minus offline (after " << classicPreRoll << " frames of silence, set up "
              << classicLead << " ms before the stream): median " << co.medianMs
              << " ms, sd " << co.spreadMs << " ms, " << co.within5 << " within 5 ms\n";
    RecordProperty("xruns", int(xruns));
    RecordProperty("enhanced_notes", int(e.n));
    RecordProperty("enhanced_median_offset_ms", std::to_string(e.medianMs));
    RecordProperty("enhanced_offset_sd_ms", std::to_string(e.spreadMs));
    RecordProperty("enhanced_live_minus_offline_median_ms", std::to_string(eo.medianMs));
    RecordProperty("enhanced_live_minus_offline_sd_ms", std::to_string(eo.spreadMs));
    RecordProperty("clocks_per_beat", std::to_string(clocksPerBeat));
    RecordProperty("clock_interval_sd_ms", std::to_string(clockSpread));
    RecordProperty("classic_notes", int(c.n));
    RecordProperty("classic_median_offset_ms", std::to_string(c.medianMs));
    RecordProperty("classic_offset_sd_ms", std::to_string(c.spreadMs));
    RecordProperty("classic_live_minus_offline_median_ms", std::to_string(co.medianMs));
    RecordProperty("classic_live_minus_offline_sd_ms", std::to_string(co.spreadMs));

    // About 24 notes in the 12 s judged; far fewer leave nothing to judge.
    ASSERT_GE(e.n, 18u) << "enhanced";
    ASSERT_GE(c.n, 8u) << "classic"; // it may find its tempo later
    EXPECT_LE(std::abs(e.medianMs), kEnhancedMedianMs) << "the enhanced notes are off the beat";
    EXPECT_LE(e.spreadMs, kSpreadMs) << "the enhanced notes scatter";
    EXPECT_LE(std::abs(eo.medianMs), kFromOfflineMs) << "the enhanced notes are not on their offline beats";
    EXPECT_LE(eo.spreadMs, kSpreadMs) << "the enhanced notes scatter about their offline beats";
    ASSERT_GE(clocked.size(), 8u) << "the clock ran for too few beats";
    EXPECT_NEAR(clocksPerBeat, 24.0, 0.1);
    EXPECT_LE(clockSpread, kClockSpreadMs) << "the timing clocks are uneven";

    if (!HasFailure())
        fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(FramesPerPeriod, BufferSizeEndToEnd, ::testing::Values(256, 1024, 2048),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param); });

} // namespace
