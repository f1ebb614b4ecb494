// SPDX-License-Identifier: GPL-3.0-or-later
// ritmolino-analyse from samples to beats on recordings the test makes itself:
// a hi-hat-like click track, silence, every sample rate the program offers,
// and a recording spoiled by non-finite samples.

#include "AnalyseTool.h"
#include "OfflineAnalysis.h"
#include "Report.h"
#include "RunCommand.h"
#include "support/SynthesizedAudio.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

using testsupport::hiHatTrack;


TEST(SynthesizedRecording, HiHatsAt120BpmGiveTheTempoAndBeatsOnTheClicks)
{
    const Recording rec(hiHatTrack(44100, 120, 40), 44100);
    const json out = analyseJson(rec.path);

    // One-beat intervals reach the histogram as 487 or 511 ms (onsets carry
    // the time of their 23.2 ms block) while two-beat intervals agree, so the
    // tracker may settle on the half tempo, which the half/double rule then
    // keeps. Either reading is the click track's beatClock.
    const double tracked = out["tracked_tempo_bpm"];
    const double octave = tracked < 90 ? 2 * tracked : tracked;
    EXPECT_NEAR(octave, 120, 1) << tracked;
    EXPECT_NEAR(out["tempo_bpm"].get<double>(), tracked, 1);

    size_t counted = 0;
    for (const json& beat : out["beats"]) {
        const double t = beat[0];
        if (t < 15000)
            continue;
        const double fromClick = std::remainder(t, 500.0); // nearest click, signed
        EXPECT_LE(std::fabs(fromClick), 70) << "beat at " << t << " ms";
        ++counted;
    }
    EXPECT_GE(counted, 12u);
}

TEST(SynthesizedRecording, SilenceGivesNoOnsetsAndTheClockBeatsOnItsOwn)
{
    const Recording rec(std::vector<float>(44100 * 5, 0.0f), 44100);
    const json out = analyseJson(rec.path);
    EXPECT_TRUE(out["onsets"].empty());
    EXPECT_EQ(out["tempo_bpm"], 120);
    EXPECT_EQ(out["beats"].size(), 9u); // 500 ms apart from the start
}

TEST(SynthesizedRecording, EverySampleRateTheProgramOffersRuns)
{
    for (int rate : {11025, 22050, 32000, 44100, 48000, 96000}) {
        const Recording rec(hiHatTrack(rate, 100, 8), rate);
        const json out = analyseJson(rec.path);
        EXPECT_EQ(out["sample_rate"], rate);
        EXPECT_EQ(out["blocks"], rate * 8 / 1024) << rate;
        // Every click is found, give or take the weak side onset a click can start with.
        EXPECT_GE(out["onsets"].size(), 13u) << rate;
        EXPECT_LE(out["onsets"].size(), 28u) << rate;
    }
}

// The whole report, trace included, with the input's name left out. Run in
// this process so both analyses design their filter with the same engine:
// the FFT library plans by measuring, and two processes can get taps that
// differ in the last bit.
std::string reportOf(const std::string& path)
{
    AnalysisOptions options;
    options.trace = true;
    AnalysisReport report;
    std::string error;
    EXPECT_TRUE(analyseAudioFile(path, options, report, error)) << error;
    report.input.clear();
    std::ostringstream out;
    writeJsonReport(out, report, true);
    return out.str();
}

TEST(SynthesizedRecording, NonFiniteSamplesCountAsSilence)
{
    std::vector<float> clean = hiHatTrack(44100, 100, 12);
    std::vector<float> spoiled = clean;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (size_t i : {1000u, 1001u, 50000u, 200000u, 300001u}) {
        clean[i] = 0.0f;
        spoiled[i] = (i % 2) ? nan : (i % 3 ? inf : -inf);
    }
    const Recording a(clean, 44100), b(spoiled, 44100);
    EXPECT_EQ(reportOf(a.path), reportOf(b.path));
}

TEST(SynthesizedRecording, StereoIsMixedToMono)
{
    const std::vector<float> mono = hiHatTrack(44100, 100, 6);
    std::vector<float> stereo(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = mono[i];
        stereo[2 * i + 1] = mono[i];
    }
    const Recording m(mono, 44100), s(stereo, 44100, 2);
    EXPECT_EQ(reportOf(m.path), reportOf(s.path)); // (x + x) / 2 == x exactly
}

} // namespace
