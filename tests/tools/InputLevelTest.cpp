// SPDX-License-Identifier: GPL-3.0-or-later
// ritmolino-analyse in front of its detector: --gain-db, --auto-gain, and
// what a run that found no onsets says. A quiet click track stands for music
// mastered with little above 3 kHz; silence and steady noise are what the
// automatic level must never make onsets of.

#include "AnalyseTool.h"
#include "OfflineAnalysis.h"
#include "RunCommand.h"
#include "support/SynthesizedAudio.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

using testsupport::hiHatTrack;

// Clicks at 120 BPM whose band above 3 kHz peaks near -29 dBFS: well under
// the 0.1 an onset needs.
std::vector<float> quietClicks()
{
    // Thirty seconds at 120 BPM hold about 60 clicks, 500 ms apart; the onset and beat counts
    // expected below rest on this.
    return hiHatTrack(44100, 120, 30, 0.03f);
}

// The amplitude is the standard deviation, so it sets the RMS level (1e-3 is -60 dBFS) while
// single samples go well beyond it. The fixed seed gives the same noise on every call of the same
// length and amplitude.
std::vector<float> whiteNoise(float amplitude, double seconds)
{
    std::vector<float> out(size_t(44100 * seconds));
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, amplitude);
    for (float& x : out)
        x = gauss(rng);
    return out;
}

TEST(InputLevel, AQuietClickTrackGivesNoOnsetsByDefaultAndSaysWhy)
{
    const Recording rec(quietClicks());
    const json out = analyseJson(rec.path);
    EXPECT_TRUE(out["onsets"].empty());
    EXPECT_EQ(out["tempo_found"], false);
    EXPECT_FALSE(out.contains("gain_db")) << "no gain asked for, no gain reported";

    const CommandResult text = analyse(rec.path);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // 120 is also what the tool's clock runs at when nothing was found, so printing it here would
    // look like a correct detection.
    EXPECT_EQ(text.out.find("Tempo: 120.00"), std::string::npos) << "no false tempo:\n" << text.out;
    EXPECT_NE(text.out.find("Tempo: none found (no onsets; input too quiet above 3 kHz"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("try --auto-gain"), std::string::npos) << text.out;
}

TEST(InputLevel, TheAutomaticLevelFindsTheQuietClickTracksTempoAndBeats)
{
    const Recording rec(quietClicks());
    const json out = analyseJson("--auto-gain " + rec.path);
    EXPECT_EQ(out["tempo_found"], true);
    const double tracked = out["tracked_tempo_bpm"];
    // The tracker may settle on half the tempo: 60 is doubled to 120 before comparing, while a
    // reading of 120 is taken as it is.
    EXPECT_NEAR(tracked < 90 ? 2 * tracked : tracked, 120, 1) << tracked;
    // Raised, but to bring the band's peaks near 0.3, not to the cap.
    EXPECT_GT(out["gain_db"].get<double>(), 12);
    // From about -29 dBFS to 0.3, which is about -10.5 dBFS, takes some 18.5 dB, well inside both
    // bounds.
    EXPECT_LT(out["gain_db"].get<double>(), 30);

    size_t onClick = 0;
    for (const json& beat : out["beats"]) {
        const double t = beat[0];
        // The first 15 s are left for the tracker to settle. The remainder is the signed distance
        // to the nearest click: a beat at 15460 ms gives -40 and counts, one at 15250 ms is 250
        // away and does not.
        if (t >= 15000 && std::fabs(std::remainder(t, 500.0)) <= 70)
            ++onClick;
    }
    // The last 15 s hold about 30 beats at full tempo but only 15 at half, so 12 suits either
    // reading.
    EXPECT_GE(onClick, 12u);
}

TEST(InputLevel, AFixedGainIsAppliedBeforeTheDetector)
{
    const Recording rec(quietClicks());
    // 20 dB is a factor of ten: peaks near -29 dBFS rise to about -9 dBFS, or 0.35, past the 0.1
    // an onset needs.
    const json raised = analyseJson("--gain-db 20 " + rec.path);
    EXPECT_EQ(raised["tempo_found"], true);
    EXPECT_GE(raised["onsets"].size(), 40u);
    EXPECT_EQ(raised["gain_db"], 20);
    const json lowered = analyseJson("--gain-db -20 " + rec.path);
    EXPECT_TRUE(lowered["onsets"].empty());
}

// Analyses each signal with and without the automatic level and demands identical onsets, not
// merely few, so noise that fires by itself must keep exactly the onsets it had.
TEST(InputLevel, TheAutomaticLevelMakesNoOnsetsOfSilenceOrSteadyNoise)
{
    struct Case {
        const char* name;
        std::vector<float> audio;
        bool firesAlone; // noise loud enough to make onsets at 0 dB
    } cases[] = {
        {"silence", std::vector<float>(44100 * 20, 0.0f), false},
        {"noise at -80 dBFS", whiteNoise(1e-4f, 20), false},
        {"noise at -60 dBFS", whiteNoise(1e-3f, 20), false},
        {"noise at -40 dBFS", whiteNoise(1e-2f, 20), false},
        {"noise at -30 dBFS", whiteNoise(0.0316f, 20), true},
    };
    // In this process, so both runs design their filter with the same plan.
    auto onsetsOf = [](const std::string& path, bool autoGain, float& gainDb) {
        AnalysisOptions options;
        options.autoGain = autoGain;
        AnalysisReport report;
        std::string error;
        EXPECT_TRUE(analyseAudioFile(path, options, report, error)) << error;
        gainDb = report.gainDb;
        // Times and strengths are later compared for exact equality, so even a tiny gain change
        // that altered a strength would show.
        std::vector<std::pair<uint32_t, float>> onsets;
        for (const OnsetEvent& o : report.onsets)
            onsets.emplace_back(o.time, o.strength);
        return onsets;
    };
    for (const Case& c : cases) {
        // The scratch file goes away at the end of each pass, so both analyses must happen within
        // it.
        const Recording rec(c.audio);
        float gainDb = 0.0f;
        const auto plain = onsetsOf(rec.path, false, gainDb);
        const auto levelled = onsetsOf(rec.path, true, gainDb);
        // Checks the case itself first: if the loudest noise made no onsets alone, the comparison
        // below would only match two empty lists.
        EXPECT_EQ(!plain.empty(), c.firesAlone) << c.name << ": " << plain.size() << " onsets";
        EXPECT_EQ(levelled, plain) << c.name;
        EXPECT_EQ(gainDb, 0.0f) << c.name << ": the gain stayed where it started";
    }
}

// Both inputs end without onsets, but the wording must tell digital silence from noise that has a
// level yet no peaks above it.
TEST(InputLevel, NoOnsetsUnderTheAutomaticLevelAreExplainedAsNoise)
{
    const Recording silent(std::vector<float>(44100 * 5, 0.0f));
    const CommandResult quiet = analyse("--auto-gain " + silent.path);
    EXPECT_NE(quiet.out.find("Tempo: none found (no onsets; the input is silent)"), std::string::npos)
        << quiet.out;

    const Recording noise(whiteNoise(1e-2f, 10));
    const CommandResult noisy = analyse("--auto-gain " + noise.path);
    EXPECT_NE(noisy.out.find("stood out of its own floor"), std::string::npos) << noisy.out;
    EXPECT_NE(noisy.out.find("Gain: +0.0 dB"), std::string::npos) << noisy.out;
}

TEST(InputLevel, GainsOutsideMinus20To40DbAreRefused)
{
    // Two values lie just outside the limits, one is no number, and nan compares false against
    // both limits, so a plain range test could let it through.
    for (const char* gain : {"-20.5", "40.5", "loud", "nan"}) {
        const CommandResult r = analyse(std::string("--gain-db ") + gain + " x.wav");
        EXPECT_EQ(r.exitCode, 2) << gain;
        // The test never creates x.wav, so the message must name the option to show that the gain
        // was what got refused.
        EXPECT_NE(r.err.find("--gain-db"), std::string::npos) << r.err;
    }
}

} // namespace
