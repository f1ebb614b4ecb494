// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker live: the installed program, with "Tracker=enhanced"
// and "Predict beats" in its settings file, listening on a JACK dummy server
// to a plain 125 BPM drum loop whose open hi-hats make the off-beats as bright
// as the beats, its beat notes going to the PortMidi double, which logs when
// each was due. A tracker that follows the bright onsets alone settles on the
// off-beat; the enhanced one must put its notes on the beat.
//
// One program, several runs: releasing "Sample" and pressing it again starts
// the analysis afresh, which is quicker and steadier than starting the
// program anew. Each run plays the loop from another place in the bar (on
// beat 1, on an off-beat, just before beat 4) after a random pause, so the
// runs do not meet the stream's blocks in the same way. A run's notes are
// judged after its first 8 s: the median of their signed offsets from the
// nearest beat of the loop, as a fraction of the period, must lie within
// +-0.15 (the off-beat is at +-0.5). The grid runs at the pace fitted to the
// notes, as a busy dummy server may run a little slower than the monotonic
// clock. A server that reports an xrun has lost time outright: the audio,
// and the notes that follow it, land later than the grid by an unknown
// amount from an unknown moment on. So a take with xruns is not judged but
// played again, with three spare takes per test; should they run out, the
// last take is judged as it is. The figures of every take are printed and
// those of the judged ones recorded.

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
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>

namespace fs = std::filesystem;

namespace {

using namespace e2e;

constexpr int kRate = 44100;
constexpr double kBpm = 125;
constexpr double kPeriodMs = 60000 / kBpm;
constexpr double kPlaySeconds = 20;
constexpr double kJudgeFromMs = 8000; // after the loop's start
constexpr double kOnBeat = 0.15;      // |median offset| / period, at most
constexpr double kOffBeat = 0.35;     // ... at least, for the off-beat
constexpr int kSpareTakes = 3;
// Where in the loop each run starts, in beats from beat 1: on beat 1, on the
// off-beat after beat 2 (an open hi-hat comes first), and a quarter of a beat
// before beat 4.
constexpr std::array<double, 3> kStartBeats = {0.0, 1.5, 2.75};

const std::string kPrefix = E2E_PREFIX;

// One take of the loop: its samples and where the loop's beats lie in them.
struct Take {
    size_t run = 0;
    std::vector<float> samples;
    double firstBeatMs = 0; // the loop's beat 0, from the first sample (<= 0)
    int pauseMs = 0;
    double startMs = 0; // when the first sample played, monotonic clock
    unsigned xruns = 0;
};

Take cutTake(const std::vector<float>& loop, size_t run, int pauseMs)
{
    const size_t from = size_t(std::lround(kStartBeats[run] * kPeriodMs * kRate / 1000.0));
    Take take;
    take.run = run;
    take.samples.assign(loop.begin() + long(from), loop.begin() + long(from + size_t(kPlaySeconds * kRate)));
    take.firstBeatMs = -double(from) * 1000.0 / kRate;
    take.pauseMs = pauseMs;
    return take;
}

// A run's notes against the loop's grid.
struct Figures {
    size_t notes = 0;
    double fittedMs = 0; // the period fitted to the notes
    double periodMs = 0; // the grid's: the fitted one unless the tempo is off
    double medianMs = 0; // signed offset from the nearest beat, late positive
    double fraction = 0; // medianMs / periodMs
    double spreadMs = 0; // sd of the offsets
};

Figures judge(const std::vector<double>& allNotes, const Take& take)
{
    std::vector<double> notes;
    for (double t : allNotes)
        if (t >= take.startMs + kJudgeFromMs && t <= take.startMs + kPlaySeconds * 1000)
            notes.push_back(t);
    Figures f;
    f.notes = notes.size();
    if (notes.size() < 2)
        return f;
    f.fittedMs = fitLine(beatNumbers(notes, kPeriodMs), notes, kPeriodMs).periodMs;
    // A tempo far off would make a grid of its own pace meaningless.
    f.periodMs = std::abs(f.fittedMs - kPeriodMs) <= 0.02 * kPeriodMs ? f.fittedMs : kPeriodMs;
    const double origin = take.startMs + take.firstBeatMs;
    // Offsets unwrapped around their circular mean, so notes that sit near the
    // off-beat do not split between -1/2 and +1/2 of a period.
    double sine = 0, cosine = 0;
    for (double t : notes) {
        const double angle = 2 * M_PI * wrapped(t - origin, f.periodMs) / f.periodMs;
        sine += std::sin(angle);
        cosine += std::cos(angle);
    }
    const double centre = std::atan2(sine, cosine) / (2 * M_PI) * f.periodMs;
    std::vector<double> offsets;
    for (double t : notes)
        offsets.push_back(centre + wrapped(t - origin - centre, f.periodMs));
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    f.medianMs = wrapped(median, f.periodMs);
    f.fraction = f.medianMs / f.periodMs;
    f.spreadMs = spread(offsets);
    return f;
}

std::string verdict(const Figures& f)
{
    if (std::abs(f.fraction) <= kOnBeat)
        return "on the beat";
    if (std::abs(f.fraction) >= kOffBeat)
        return "off-beat";
    return "between beat and off-beat";
}

TEST(EndToEndEnhancedTracker, BeatNotesOfADrumLoopWithBrightOffBeatsLandOnTheBeatInEveryRun)
{
    const fs::path work = fs::temp_directory_path() / ("ritmolino-e2e-enhanced-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "config" / "Ritmolino");
    const std::string midiLog = (work / "midi.log").string();
    const fs::path conf = work / "config" / "Ritmolino" / "Ritmolino.conf";
    std::ofstream(conf) << "[Timing]\nPredict=1\nOffsetMs=0\n[Analysis]\nTracker=enhanced\n";

    const std::vector<float> loop = testsupport::drumLoop(kRate, kBpm, kPlaySeconds + 4 * kPeriodMs / 1000);
    std::random_device entropy;
    std::mt19937 rng(entropy());
    std::uniform_int_distribution<int> pause(0, 1000);

    Stage stage(kRate);
    ASSERT_EQ(stage.start(kPrefix + "/bin/ritmolino", (work / "config").string(), midiLog), "");
    testsupport::JackServer& jack = stage.jack;
    const std::string window = stage.window;
    const Geometry g = stage.geometry;
    const int sampleY = stage.pressSample((work / "no-sample.png").string());
    ASSERT_GE(sampleY, 0) << "\"Sample\" did not start the stream (see " << (work / "no-sample.png") << ")";

    // Releases "Sample" (the stream's port goes) and, unless `pressAgain` is
    // false, presses it again, with a pause between the two clicks so they
    // never make a double click. Each new stream numbers its port anew
    // ("in_1", "in_2", ...), so the new one is looked up by its prefix.
    std::string port = "Ritmolino:in_0";
    const auto toggleSample = [&](bool pressAgain) {
        if (!stage.releaseSample(sampleY, port) || !pressAgain)
            return !hasPort(jack, port);
        std::this_thread::sleep_for(600ms);
        click(window, g.width / 6, sampleY);
        const std::string fresh = jack.waitForPortStartingWith("Ritmolino:in_", 10s);
        if (fresh.empty())
            return false;
        port = fresh;
        return true;
    };

    testsupport::JackPlayer player;
    ASSERT_TRUE(player.open()) << player.error();
    std::vector<Take> takes;
    std::vector<size_t> judged; // per run, its take
    int spare = kSpareTakes;
    for (size_t run = 0; run < kStartBeats.size(); ++run) {
        for (;;) {
            if (!takes.empty()) {
                ASSERT_TRUE(toggleSample(true)) << "releasing and pressing \"Sample\" did not restart the stream";
            }
            Take take = cutTake(loop, run, pause(rng));
            std::this_thread::sleep_for(std::chrono::milliseconds(take.pauseMs));
            const unsigned xrunsBefore = player.xruns();
            ASSERT_TRUE(player.play(take.samples, port, 120s)) << player.error();
            take.startMs = monotonicMs(player.startedAt());
            take.xruns = player.xruns() - xrunsBefore;
            take.samples = {};
            takes.push_back(std::move(take));
            if (takes.back().xruns == 0 || spare == 0)
                break;
            --spare;
        }
        judged.push_back(takes.size() - 1);
    }
    EXPECT_TRUE(toggleSample(false)) << "releasing \"Sample\" did not close the stream";
    const Stage::Quit quit = stage.quit(15s);
    EXPECT_TRUE(quit.menuShown) << "F10 did not open the File menu";
    EXPECT_EQ(quit.exitCode, 0) << "the program did not quit cleanly";

    std::vector<double> notes;
    for (const auto& e : fakeMidiEvents(readFakeMidiLog(midiLog), "msg"))
        if (e.status == 0x90)
            notes.push_back(dueTimeMs(e));
    std::sort(notes.begin(), notes.end());

    int onBeat = 0;
    for (size_t i = 0; i < takes.size(); ++i) {
        const Take& take = takes[i];
        const bool isJudged = std::find(judged.begin(), judged.end(), i) != judged.end();
        const Figures f = judge(notes, take);
        const std::string said = verdict(f);
        std::cout << std::fixed << std::setprecision(2) << "run " << take.run + 1 << " (take " << i + 1
                  << "): loop from beat " << kStartBeats[take.run] + 1 << std::setprecision(1) << " after a pause of "
                  << take.pauseMs << " ms; " << f.notes << " notes after " << kJudgeFromMs / 1000
                  << " s, period fitted " << f.fittedMs << " ms, median offset " << f.medianMs << " ms ("
                  << std::setprecision(3) << f.fraction << " of the period), spread (sd) " << std::setprecision(1)
                  << f.spreadMs << " ms: " << said << "; xruns " << take.xruns
                  << (isJudged ? "" : " (not judged: played again)") << "\n";
        if (!isJudged)
            continue;
        onBeat += said == "on the beat";
        const std::string key = "run" + std::to_string(take.run + 1) + "_";
        RecordProperty(key + "notes", int(f.notes));
        RecordProperty(key + "median_offset_ms", std::to_string(f.medianMs));
        RecordProperty(key + "median_offset_fraction", std::to_string(f.fraction));
        RecordProperty(key + "spread_ms", std::to_string(f.spreadMs));
        RecordProperty(key + "xruns", int(take.xruns));
        // About 25 notes in 12 s; far fewer leave nothing to judge.
        EXPECT_GE(f.notes, 10u) << "run " << take.run + 1;
        EXPECT_NEAR(f.fittedMs, kPeriodMs, 0.02 * kPeriodMs) << "run " << take.run + 1 << ": not the loop's tempo";
        EXPECT_LE(std::abs(f.fraction), kOnBeat) << "run " << take.run + 1 << " is " << said;
    }
    std::cout << onBeat << " of " << judged.size() << " runs on the beat, " << takes.size() - judged.size()
              << " takes played again\n";
    RecordProperty("runs_on_the_beat", onBeat);

    if (HasFailure())
        fs::copy_file(midiLog, std::string(RITMOLINO_BINARY_DIR) + "/e2e-enhanced-midi.log",
                      fs::copy_options::overwrite_existing);
    fs::remove_all(work);
}

} // namespace
