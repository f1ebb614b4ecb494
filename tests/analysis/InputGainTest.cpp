// SPDX-License-Identifier: GPL-3.0-or-later
// The input gain through its own calls: the user's gain and its clamping, the
// ramp that keeps a change from being a click, and the automatic level driven
// with the band levels a detector would measure, block by block.

#include "analysis/AnalysisPipeline.h"
#include "analysis/InputGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int kBlock = 1024;
constexpr double kBlockSeconds = 1024.0 / 44100.0;

// Runs the gain over `seconds` of blocks whose band, before the gain, peaks at
// bandAt(block) (the detector sees it multiplied by the gain); returns the gain
// in dB after every block.
template <typename Band> std::vector<float> drive(InputGain& gain, double seconds, Band bandAt)
{
    const std::vector<float> ones(kBlock, 1.0f);
    std::vector<float> out(kBlock);
    std::vector<float> db;
    for (int b = 0; b < int(seconds / kBlockSeconds); ++b) {
        gain.process(ones.data(), out.data(), kBlock);
        gain.follow(float(bandAt(b)) * out[kBlock - 1], kBlockSeconds);
        db.push_back(gain.gainDb());
    }
    return db;
}

// A bar of music as the band sees it: a hit of `hit` every 22 blocks (about
// 0.5 s) over a floor of `floor`.
auto music(double hit, double floor)
{
    return [=](int block) { return block % 22 == 0 ? hit : floor; };
}

TEST(InputGain, TheUsersGainIsClampedToMinus20To40Db)
{
    InputGain gain;
    const struct {
        float set, kept;
    } cases[] = {{0.0f, 0.0f},    {12.5f, 12.5f}, {-20.0f, -20.0f}, {40.0f, 40.0f},
                 {-35.0f, -20.0f}, {90.0f, 40.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases) {
        gain.setGainDb(c.set);
        EXPECT_EQ(gain.manualGainDb(), c.kept) << c.set;
    }
}

TEST(InputGain, OnlyAGainOtherThanUnityOrTheAutomaticLevelTouchesTheSamples)
{
    InputGain gain;
    gain.reset();
    EXPECT_FALSE(gain.active());
    gain.setGainDb(6.0f);
    EXPECT_TRUE(gain.active());
    gain.setGainDb(0.0f);
    gain.setAuto(true);
    EXPECT_TRUE(gain.active());
}

TEST(InputGain, AGainSetBeforeTheRunHoldsFromTheFirstSampleAndAChangeIsRampedOverOneBlock)
{
    InputGain gain;
    gain.setGainDb(20.0f);
    gain.reset();
    const std::vector<float> in(kBlock, 0.5f);
    std::vector<float> out(kBlock);
    gain.process(in.data(), out.data(), kBlock);
    EXPECT_FLOAT_EQ(out[0], 5.0f);
    EXPECT_FLOAT_EQ(out[kBlock - 1], 5.0f);
    EXPECT_FLOAT_EQ(gain.gainDb(), 20.0f);

    gain.setGainDb(0.0f); // from x10 to x1
    gain.process(in.data(), out.data(), kBlock);
    EXPECT_NEAR(out[0], 5.0f, 0.01f) << "no step at the block's start";
    EXPECT_NEAR(out[kBlock / 2 - 1], 2.75f, 0.01f) << "halfway";
    EXPECT_FLOAT_EQ(out[kBlock - 1], 0.5f);
    gain.process(in.data(), out.data(), kBlock);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(InputGain, TheAutomaticLevelBringsQuietMusicsPeaksTo0Point3AtMost6DbASecond)
{
    InputGain gain;
    gain.setAuto(true);
    gain.reset();
    // Hits at 0.015 (-36.5 dBFS) over a floor ten times lower: +26 dB brings them to 0.3.
    const std::vector<float> db = drive(gain, 20.0, music(0.015, 0.0015));
    const int perSecond = int(1.0 / kBlockSeconds);
    EXPECT_LE(db[perSecond], 6.1f) << "after 1 s";
    EXPECT_LE(db[3 * perSecond], 18.1f) << "after 3 s";
    EXPECT_GT(db[3 * perSecond], 12.0f) << "after 3 s: on its way";
    EXPECT_NEAR(db.back(), 26.0f, 0.5f);
    // Settled: it does not pump with the hits.
    float lo = db.back(), hi = db.back();
    for (size_t i = db.size() - 5 * perSecond; i < db.size(); ++i) {
        lo = std::min(lo, db[i]);
        hi = std::max(hi, db[i]);
    }
    EXPECT_LT(hi - lo, 0.5f);
}

TEST(InputGain, TheAutomaticLevelStopsAtItsLimits)
{
    const struct {
        const char* name;
        double hit, floor;
        float settles;
    } cases[] = {
        {"peaks at 0.3 already", 0.3, 0.01, 0.0f},
        {"loud music is not turned down", 0.9, 0.05, 0.0f},
        {"a dense band: its floor stays under 0.05", 0.01, 0.0025, 26.0f},
        {"very quiet music: capped at +40 dB", 0.001, 0.0002, 40.0f},
    };
    for (const auto& c : cases) {
        InputGain gain;
        gain.setAuto(true);
        gain.reset();
        EXPECT_NEAR(drive(gain, 30.0, music(c.hit, c.floor)).back(), c.settles, 0.5f) << c.name;
    }
}

TEST(InputGain, SteadyNoiseAndSilenceNeverRaiseTheGain)
{
    const struct {
        const char* name;
        double level, spread; // block peaks vary by +-spread around level
    } cases[] = {
        {"silence", 0.0, 0.0},
        {"below -80 dBFS", 5e-5, 2e-5},
        {"noise at -60 dBFS", 0.001, 0.0004},
        {"noise at -40 dBFS", 0.01, 0.004},
    };
    for (const auto& c : cases) {
        InputGain gain;
        gain.setAuto(true);
        gain.reset();
        const auto db = drive(gain, 30.0, [&](int b) { return c.level + c.spread * std::sin(b * 1.7); });
        EXPECT_EQ(*std::max_element(db.begin(), db.end()), 0.0f) << c.name;
    }
}

TEST(InputGain, SilenceHoldsTheGainTheMusicHadReached)
{
    InputGain gain;
    gain.setAuto(true);
    gain.reset();
    const float reached = drive(gain, 20.0, music(0.015, 0.0015)).back();
    const std::vector<float> held = drive(gain, 20.0, [](int) { return 0.0; });
    EXPECT_NEAR(held.front(), reached, 0.2f);
    EXPECT_EQ(held.back(), held.front());
}

TEST(InputGain, TheAutomaticLevelStartsAtTheUsersGainAndLetsGoOfItWhenSwitchedOff)
{
    InputGain gain;
    gain.setGainDb(10.0f);
    gain.setAuto(true);
    gain.reset();
    EXPECT_EQ(gain.gainDb(), 10.0f);
    const float reached = drive(gain, 20.0, music(0.015, 0.0015)).back();
    EXPECT_NEAR(reached, 26.0f, 0.5f);
    gain.setAuto(false);
    EXPECT_EQ(drive(gain, 1.0, music(0.015, 0.0015)).back(), 10.0f);
}

TEST(InputGain, ThePipelinePublishesTheGainOfEachBlock)
{
    SimulatedClock clock;
    AnalysisPipeline pipeline(clock);
    pipeline.setGainDb(12.0f);
    clock.set(0);
    pipeline.initAnalysis(44100);
    const std::vector<float> silence(kBlock, 0.0f);
    clock.set(23);
    pipeline.analyseBlock(silence.data());
    EXPECT_EQ(pipeline.snapshot().gainDb, 12.0f);
    pipeline.setGainDb(-6.0f);
    clock.set(46);
    pipeline.analyseBlock(silence.data());
    EXPECT_EQ(pipeline.snapshot().gainDb, -6.0f);
    pipeline.release();
}

} // namespace
