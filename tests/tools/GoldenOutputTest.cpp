// SPDX-License-Identifier: GPL-3.0-or-later
// The offline tool against reference outputs computed independently of this
// code, within their stated tolerances. On a failure the first departing trace
// block is the place to start looking.

#include "RunCommand.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using nlohmann::json;

namespace {

// Feeds each named input to the analyse tool and compares its JSON report with a stored one, from
// the summary values down to single trace cells. An input and its expectation share a stem in the
// golden folder, and `onsets` chooses whether the tool is told to read an onset list. Differing
// values in the summary, onsets and beats do not stop the test, so one failing run can show both
// the wrong result and the trace block where it first departed.
struct Reference {
    const char* input;
    bool onsets;
};

class GoldenOutput : public ::testing::TestWithParam<Reference> {};

// An empty name gives the folder itself with a closing slash, which the test uses as its working
// directory.
std::string goldenPath(const std::string& name)
{
    return std::string(RITMOLINO_TEST_DATA) + "/golden/" + name;
}

TEST_P(GoldenOutput, ReproducesTheReferenceWithinTolerance)
{
    const Reference ref = GetParam();
    const std::string input = ref.input;
    // sparse.txt has the stem sparse, so its expectation is sparse.expected.json.
    const std::string stem = input.substr(0, input.rfind('.'));
    std::ifstream expectedFile(goldenPath(stem + ".expected.json"));
    // Parsing a stream that did not open would throw; stopping here names the stem instead.
    ASSERT_TRUE(expectedFile) << stem;
    const json expected = json::parse(expectedFile);

    // Run from the data folder so "input" reads back as given.
    const CommandResult run = runCommand("cd " + shellQuote(goldenPath("")) + " && " + ANALYSE_TOOL +
                                         " --format json --trace " + (ref.onsets ? "--onsets " : "") + input);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json actual = json::parse(run.out);

    EXPECT_EQ(actual["input"], expected["input"]);
    EXPECT_EQ(actual["mode"], expected["mode"]);
    for (const char* key : {"sample_rate", "block_size", "blocks"})
        EXPECT_EQ(actual[key], expected[key]) << key;
    for (const char* key : {"tempo_bpm", "tracked_tempo_bpm"})
        EXPECT_NEAR(actual[key].get<double>(), expected[key].get<double>(), 0.01) << key;
    for (const char* key : {"histogram_confidence", "correlation_confidence", "phase_confidence"})
        EXPECT_NEAR(actual[key].get<double>(), expected[key].get<double>(), 1e-4) << key;

    // The first value of an onset must match exactly, the second within one part in ten thousand:
    // an expected 0.5 allows 0.00005, an expected 0 allows nothing.
    const json& eo = expected["onsets"];
    const json& ao = actual["onsets"];
    // The loop indexes both arrays by the expected length, so unequal counts must end the test
    // first.
    ASSERT_EQ(ao.size(), eo.size()) << "onset count";
    for (size_t i = 0; i < eo.size(); ++i) {
        EXPECT_EQ(ao[i][0], eo[i][0]) << "onset " << i;
        const double s = eo[i][1].get<double>();
        EXPECT_NEAR(ao[i][1].get<double>(), s, 1e-4 * std::fabs(s)) << "onset " << i;
    }

    const json& eb = expected["beats"];
    const json& ab = actual["beats"];
    ASSERT_EQ(ab.size(), eb.size()) << "beat count";
    for (size_t i = 0; i < eb.size(); ++i) {
        EXPECT_NEAR(ab[i][0].get<double>(), eb[i][0].get<double>(), 0.5) << "beat " << i;
        EXPECT_NEAR(ab[i][1].get<double>(), eb[i][1].get<double>(), 0.5) << "beat " << i;
    }

    // now, bpm, phase, tracked tempo, TDC, TC, SC, beat
    const double tolerance[] = {0, 0.01, 1e-4, 0.01, 1e-4, 1e-4, 1e-4, 0};
    const json& et = expected["trace"];
    const json& at = actual["trace"];
    ASSERT_EQ(at.size(), et.size()) << "trace length";
    // Blocks are walked in order and the assertion ends the test at the first value out of
    // tolerance, so later differences that follow from it are not reported.
    for (size_t block = 0; block < et.size(); ++block) {
        for (size_t col = 0; col < 8; ++col) {
            const double e = et[block][col].get<double>();
            const double a = at[block][col].get<double>();
            ASSERT_LE(std::fabs(a - e), tolerance[col])
                << "first departure at block " << block << " (" << et[block][0] << " ms), column " << col
                << ": expected " << e << ", got " << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnsetLists, GoldenOutput,
                         ::testing::Values(Reference{"steady_120_jitter.txt", true},
                                           Reference{"tempo_change_100_130.txt", true},
                                           Reference{"half_tempo_taps.txt", true}, Reference{"sparse.txt", true}),
                         [](const auto& info) {
                             // GoogleTest names may not hold a dot, so the extension is cut off.
                             std::string s = info.param.input;
                             return s.substr(0, s.rfind('.'));
                         });

INSTANTIATE_TEST_SUITE_P(Recordings, GoldenOutput,
                         ::testing::Values(Reference{"click_112bpm_44100_stereo.wav", false},
                                           Reference{"silence_48000.wav", false},
                                           Reference{"quiet_clicks_22050.wav", false}),
                         [](const auto& info) {
                             std::string s = info.param.input;
                             return s.substr(0, s.rfind('.'));
                         });

} // namespace
