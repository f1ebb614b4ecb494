// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker through its public calls only: click tracks at many
// tempi and rates, a tempo change, silence and noise, the announce-in-time
// rule, the clock's wrap, and each manual operation. Click tracks come from
// the test support's hi-hat generator, whose click k starts at exactly
// k * 60 / bpm s, so every beat time is known.

#include "analysis/EnhancedTracker.h"
#include "OfflineAnalysis.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Beat {
    double ms;        // the announced beat time
    uint32_t blockMs; // stamp of the block that announced it
};

// Feeds audio block by block on the offline clock (block i stamped at
// floor((i + 1) * 1024000 / rate) ms, plus a start offset), collecting beats.
class Feeder {
public:
    explicit Feeder(int rate, uint32_t startMs = 0) : rate(rate), startMs(startMs)
    {
        EXPECT_TRUE(tracker.init(rate));
    }

    uint32_t stampOf(uint64_t block) const { return startMs + blockTimeMs(block, rate); }

    // Plays `audio` from its start; a trailing partial block is dropped.
    void play(const std::vector<float>& audio)
    {
        for (size_t at = 0; at + 1024 <= audio.size(); at += 1024)
            step(&audio[at]);
    }

    void step(const float* block)
    {
        const uint32_t now = stampOf(blocks++);
        if (tracker.process(block, now))
            beats.push_back({tracker.outputs().lastBeatMs, now});
        lastStamp = now;
    }

    std::vector<Beat> beatsBetween(double fromMs, double toMs) const
    {
        std::vector<Beat> out;
        for (const Beat& b : beats)
            if (b.ms >= fromMs && b.ms < toMs)
                out.push_back(b);
        return out;
    }

    int rate;
    uint32_t startMs;
    uint64_t blocks = 0;
    uint32_t lastStamp = 0;
    EnhancedTracker tracker;
    std::vector<Beat> beats;
};

// Distance from t to the nearest multiple of period after origin.
double gridError(double t, double origin, double period)
{
    const double x = std::fmod(t - origin, period);
    const double r = x < 0 ? x + period : x;
    return std::min(r, period - r);
}

// Twenty seconds played at `bpm` with beats from 0 ms: the tempo within 1 %,
// and one beat per beat over the last ten seconds, each on it (not between).
void expectOnTheBeats(const Feeder& feed, double bpm)
{
    const TrackerOutputs& out = feed.tracker.outputs();
    ASSERT_TRUE(out.tempoFound);
    EXPECT_NEAR(out.bpm, bpm, 0.01 * bpm);
    const double period = 60000.0 / bpm;
    const std::vector<Beat> late = feed.beatsBetween(10000, 20000);
    EXPECT_NEAR(double(late.size()), 10000.0 / period, 1.5);
    for (const Beat& b : late)
        EXPECT_LT(gridError(b.ms, 0.0, period), 30.0) << "beat at " << b.ms << " ms";
}

struct ClickCase {
    double bpm;
    int rate;
};

class ClickTrackLock : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTrackLock, findsTheTempoWithinOnePercentAndBeatsOnTheClicks)
{
    const ClickCase c = GetParam();
    Feeder feed(c.rate);
    feed.play(testsupport::hiHatTrack(c.rate, c.bpm, 20.0));

    expectOnTheBeats(feed, c.bpm);
}

INSTANTIATE_TEST_SUITE_P(TempiAndRates, ClickTrackLock,
                         ::testing::Values(ClickCase{60, 44100}, ClickCase{72, 44100}, ClickCase{90, 44100},
                                           ClickCase{100, 44100}, ClickCase{120, 44100}, ClickCase{128, 44100},
                                           ClickCase{140, 44100}, ClickCase{160, 44100}, ClickCase{174, 44100},
                                           ClickCase{180, 44100}, ClickCase{120, 11025}, ClickCase{120, 22050},
                                           ClickCase{120, 48000}, ClickCase{120, 96000}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.bpm)) + "bpm_" +
                                    std::to_string(info.param.rate) + "Hz";
                         });

// A shuffle whose swung eighths (two thirds of a beat after each beat) are
// louder than its beats: the beat is the onset after the long gap.
class ShuffleLock : public ::testing::TestWithParam<double> {};

TEST_P(ShuffleLock, beatsOnTheBeatsNotOnTheLouderSwungEighths)
{
    const double bpm = GetParam();
    const int rate = 44100;
    const double period = 60000.0 / bpm;
    std::vector<float> audio = testsupport::hiHatTrack(rate, bpm, 20.0, 0.2f);
    const std::vector<float> swung = testsupport::hiHatTrack(rate, bpm, 20.0, 0.6f);
    const size_t shift = size_t(std::lround(2.0 / 3.0 * period * rate / 1000.0));
    for (size_t i = 0; i + shift < audio.size(); ++i)
        audio[i + shift] += swung[i];
    Feeder feed(rate);
    feed.play(audio);

    expectOnTheBeats(feed, bpm);
}

INSTANTIATE_TEST_SUITE_P(Tempi, ShuffleLock, ::testing::Values(80.0, 96.0, 120.0, 135.0),
                         [](const auto& info) { return std::to_string(int(info.param)) + "bpm"; });

// A shuffle whose beat only just carries the share of its swung eighth that
// marks a shuffle: once moved onto the beat the tracker must stay there, not
// be pulled back to the stronger swung eighth and moved forward again every
// few bars.
struct NearShareCase {
    double bpm;
    float beatLevel; // the swung eighth's is 0.6
};

class ShuffleNearShare : public ::testing::TestWithParam<NearShareCase> {};

TEST_P(ShuffleNearShare, staysOnTheBeatOnceMovedThere)
{
    const NearShareCase c = GetParam();
    const int rate = 44100;
    const double period = 60000.0 / c.bpm;
    std::vector<float> audio = testsupport::hiHatTrack(rate, c.bpm, 40.0, c.beatLevel);
    const std::vector<float> swung = testsupport::hiHatTrack(rate, c.bpm, 40.0, 0.6f);
    const size_t shift = size_t(std::lround(2.0 / 3.0 * period * rate / 1000.0));
    for (size_t i = 0; i + shift < audio.size(); ++i)
        audio[i + shift] += swung[i];
    Feeder feed(rate);
    feed.play(audio);

    const std::vector<Beat> late = feed.beatsBetween(10000, 40000);
    EXPECT_NEAR(double(late.size()), 30000.0 / period, 1.5);
    int off = 0;
    for (const Beat& b : late)
        off += gridError(b.ms, 0.0, period) >= 30.0;
    EXPECT_EQ(off, 0) << "of " << late.size() << " beats";
}

INSTANTIATE_TEST_SUITE_P(Levels, ShuffleNearShare,
                         ::testing::Values(NearShareCase{96, 0.12f}, NearShareCase{96, 0.16f},
                                           NearShareCase{120, 0.12f}, NearShareCase{120, 0.16f},
                                           NearShareCase{135, 0.12f}, NearShareCase{135, 0.16f}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.bpm)) + "bpm_level" +
                                    std::to_string(int(std::lround(100 * info.param.beatLevel)));
                         });

// The phase controller's sawtooth: 1 at the beat, falling towards 0, as the
// classic clock publishes it.
TEST(EnhancedTracker, phaseFallsFromOneAtTheBeatTowardsZero)
{
    const int rate = 44100;
    const std::vector<float> audio = testsupport::hiHatTrack(rate, 120, 12.0);
    Feeder feed(rate);
    size_t checked = 0;
    for (size_t at = 0; at + 1024 <= audio.size(); at += 1024) {
        feed.step(&audio[at]);
        const TrackerOutputs& out = feed.tracker.outputs();
        if (feed.lastStamp < 8000 || !(out.periodMs > 0))
            continue;
        const double elapsed = (double(feed.lastStamp) - out.lastBeatMs) / out.periodMs;
        EXPECT_NEAR(out.phase, 1.0 - elapsed, 0.02) << "at " << feed.lastStamp << " ms";
        ++checked;
    }
    EXPECT_GT(checked, 150u);
}

// Twenty seconds of clicks at one tempo, then twenty at another. A change
// to a tempo in no metrical ratio to the old one is music changing tempo, not
// another reading of its pulse: from 4 s after it to the end the tempo is
// the new one, and from 5 s every beat sits on a new click (the five changes
// take 2.3-2.9 s and 2.9-4.0 s; before the new-tempo watch, 5.0-5.4 s and
// 4.5-9.0 s).
struct TempoChange {
    double from, to;
};

class TempoChangeFollow : public ::testing::TestWithParam<TempoChange> {};

TEST_P(TempoChangeFollow, isFollowedWithinFiveSeconds)
{
    const TempoChange c = GetParam();
    const int rate = 44100;
    std::vector<float> audio = testsupport::hiHatTrack(rate, c.from, 20.0);
    const std::vector<float> after = testsupport::hiHatTrack(rate, c.to, 20.0);
    audio.insert(audio.end(), after.begin(), after.end());
    Feeder feed(rate);
    std::vector<float> bpmAt; // bpm after each block
    for (size_t at = 0; at + 1024 <= audio.size(); at += 1024) {
        feed.step(&audio[at]);
        bpmAt.push_back(feed.tracker.outputs().bpm);
    }
    const double blocksPerSecond = rate / 1024.0;
    EXPECT_NEAR(bpmAt[size_t(19.5 * blocksPerSecond)], c.from, 0.01 * c.from);
    for (size_t i = size_t(24 * blocksPerSecond); i < bpmAt.size(); ++i)
        ASSERT_NEAR(bpmAt[i], c.to, 0.01 * c.to) << "at " << i / blocksPerSecond << " s";
    const double period = 60000.0 / c.to;
    const std::vector<Beat> beats = feed.beatsBetween(25000, 40000);
    EXPECT_NEAR(double(beats.size()), 15000.0 / period, 1.5);
    for (const Beat& b : beats)
        EXPECT_LT(gridError(b.ms, 20000.0, period), 30.0) << "beat at " << b.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Changes, TempoChangeFollow,
                         ::testing::Values(TempoChange{120, 140}, TempoChange{120, 132}, TempoChange{120, 108},
                                           TempoChange{96, 106}, TempoChange{140, 126}),
                         [](const auto& info) {
                             return "from" + std::to_string(int(info.param.from)) + "to" +
                                    std::to_string(int(info.param.to));
                         });

// A tempo that drifts, as under a DJ's pitch fader: 15 s at one tempo, a
// steady ramp to another over 6 to 10 s, then 15 s there. From 10 s on,
// every beat sits within 40 ms of a click: the estimate follows where the
// tempo is, not where it was a few seconds ago (the worst beats are 22-39 ms
// off; following the main autocorrelation alone, 43-99 ms).
struct TempoRamp {
    double from, to, rampSeconds;
};

class TempoRampFollow : public ::testing::TestWithParam<TempoRamp> {};

TEST_P(TempoRampFollow, keepsEveryBeatOnAClick)
{
    const TempoRamp c = GetParam();
    const int rate = 44100;
    const double seconds = 30.0 + c.rampSeconds;
    auto bpmAt = [&](double t) {
        return t < 15.0 ? c.from : t < 15.0 + c.rampSeconds ? c.from + (c.to - c.from) * (t - 15.0) / c.rampSeconds : c.to;
    };
    std::vector<double> clicks;
    for (double t = 0.0; t < seconds; t += 60.0 / bpmAt(t))
        clicks.push_back(t);
    Feeder feed(rate);
    feed.play(testsupport::hiHatClicks(rate, clicks, seconds));
    double worst = 0.0;
    for (const Beat& b : feed.beatsBetween(10000, seconds * 1000.0)) {
        double nearest = 1e9;
        for (double t : clicks)
            nearest = std::min(nearest, std::abs(b.ms - 1000.0 * t));
        worst = std::max(worst, nearest);
    }
    EXPECT_LT(worst, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Ramps, TempoRampFollow,
                         ::testing::Values(TempoRamp{120, 132, 10}, TempoRamp{128, 118, 8}, TempoRamp{100, 106, 6},
                                           TempoRamp{140, 126, 10}),
                         [](const auto& info) {
                             return "from" + std::to_string(int(info.param.from)) + "to" +
                                    std::to_string(int(info.param.to));
                         });

TEST(EnhancedTracker, findsNoTempoAndNoBeatsInSilence)
{
    const int rate = 44100;
    Feeder silent(rate);
    silent.play(std::vector<float>(size_t(rate) * 20, 0.0f));
    EXPECT_TRUE(silent.beats.empty());
    EXPECT_FALSE(silent.tracker.outputs().tempoFound);
}

// Steady noise from the first sample: the start of the stream must not count
// as an onset, nor the noise's flux as a beat.
TEST(EnhancedTracker, findsNoTempoAndNoBeatsInLowNoise)
{
    const int rate = 44100;
    std::vector<float> noise(size_t(rate) * 20);
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 0.003f); // about -50 dBFS
    for (float& x : noise)
        x = gauss(rng);
    Feeder noisy(rate);
    noisy.play(noise);
    EXPECT_TRUE(noisy.beats.empty());
    EXPECT_FALSE(noisy.tracker.outputs().tempoFound);
}

TEST(EnhancedTracker, announcesEachBeatInTheBlockInWhichItFalls)
{
    Feeder feed(48000);
    feed.play(testsupport::hiHatTrack(48000, 133, 15.0));
    ASSERT_GT(feed.beats.size(), 20u);
    const double blockMs = 1024 * 1000.0 / 48000;
    for (const Beat& b : feed.beats) {
        EXPECT_LE(b.ms, double(b.blockMs) + 1e-6);
        EXPECT_GT(b.ms, double(b.blockMs) - blockMs - 1.0);
    }
}

TEST(EnhancedTracker, keepsBeatingAcrossTheWrapOfTheMillisecondClock)
{
    const uint32_t start = 0xFFFFFFFFu - 8000; // wraps 8 s in
    Feeder feed(44100, start);
    feed.play(testsupport::hiHatTrack(44100, 120, 20.0));
    ASSERT_GT(feed.beats.size(), 30u);
    // Beat times continue on one timeline: evenly spaced, no jump of 2^32 ms.
    const std::vector<Beat> late = feed.beatsBetween(double(start) + 10000, double(start) + 20000);
    ASSERT_GT(late.size(), 15u);
    for (size_t i = 1; i < late.size(); ++i)
        EXPECT_NEAR(late[i].ms - late[i - 1].ms, 500.0, 25.0);
    EXPECT_NEAR(feed.tracker.outputs().bpm, 120, 1.2);
}

TEST(EnhancedTracker, refusesRatesItCannotRunAt)
{
    EnhancedTracker t;
    EXPECT_FALSE(t.init(4000));
    EXPECT_TRUE(t.init(11025));
}

// Manual operations, each on a tracker locked to a click track first.
class ManualOperations : public ::testing::Test {
protected:
    static constexpr int kRate = 44100;

    void lockTo(double bpm, double seconds = 12.0)
    {
        clicks = testsupport::hiHatTrack(kRate, bpm, 40.0);
        feed.play(std::vector<float>(clicks.begin(), clicks.begin() + long(seconds * kRate)));
        played = size_t(seconds * kRate) / 1024 * 1024;
        ASSERT_NEAR(feed.tracker.outputs().bpm, bpm, 0.01 * bpm);
    }

    void playMore(double seconds)
    {
        const size_t end = played + size_t(seconds * kRate);
        for (; played + 1024 <= end; played += 1024)
            feed.step(&clicks[played]);
    }

    Feeder feed{kRate};
    std::vector<float> clicks;
    size_t played = 0;
};

TEST_F(ManualOperations, halvingKeepsHalfTheTempoWhileTheMusicGoesOn)
{
    lockTo(120);
    feed.tracker.halveTempo();
    playMore(10);
    EXPECT_NEAR(feed.tracker.outputs().bpm, 60, 0.6);
    const std::vector<Beat> late = feed.beatsBetween(17000, 22000);
    ASSERT_GE(late.size(), 4u);
    for (size_t i = 1; i < late.size(); ++i)
        EXPECT_NEAR(late[i].ms - late[i - 1].ms, 1000.0, 30.0);
}

TEST_F(ManualOperations, doublingKeepsTwiceTheTempo)
{
    lockTo(90);
    feed.tracker.doubleTempo();
    playMore(10);
    EXPECT_NEAR(feed.tracker.outputs().bpm, 180, 1.8);
    const std::vector<Beat> late = feed.beatsBetween(17000, 22000);
    for (size_t i = 1; i < late.size(); ++i)
        EXPECT_NEAR(late[i].ms - late[i - 1].ms, 333.3, 20.0);
}

TEST_F(ManualOperations, aNudgeMovesTheBeatsHalfABeatAndTheyStayThere)
{
    lockTo(120);
    feed.tracker.nudgeLater();
    playMore(10);
    const std::vector<Beat> late = feed.beatsBetween(15000, 22000);
    ASSERT_GE(late.size(), 10u);
    for (const Beat& b : late)
        EXPECT_LT(gridError(b.ms, 250.0, 500.0), 30.0) << "beat at " << b.ms << " ms";
    // A second nudge brings them back on the clicks.
    feed.tracker.nudgeEarlier();
    playMore(5);
    for (const Beat& b : feed.beatsBetween(23000, 27000))
        EXPECT_LT(gridError(b.ms, 0.0, 500.0), 30.0) << "beat at " << b.ms << " ms";
}

TEST_F(ManualOperations, lockHoldsTheTempoWhenTheMusicSpeedsUp)
{
    lockTo(120);
    feed.tracker.setLocked(true);
    // The same clicks at 126 BPM from here on.
    const std::vector<float> faster = testsupport::hiHatTrack(kRate, 126, 12.0);
    feed.play(faster);
    EXPECT_NEAR(feed.tracker.outputs().bpm, 120, 0.6);
    feed.tracker.setLocked(false);
    feed.play(faster);
    feed.play(faster);
    EXPECT_NEAR(feed.tracker.outputs().bpm, 126, 1.3);
}

// Taps a fifth to a quarter of a beat off the clicks, as a hurried or
// dragging hand gives them: they set the phase there, and the clicks, a
// rival further off than the drift the prediction follows by itself, put it
// back within a bar instead of letting it creep back over three or four.
struct OffTapCase {
    double bpm;
    double offBeats; // the taps' offset from the clicks, in beats
};

class OffGridTaps : public ManualOperations, public ::testing::WithParamInterface<OffTapCase> {};

TEST_P(OffGridTaps, leaveTheBeatsOnTheClicksWithinABar)
{
    const OffTapCase c = GetParam();
    lockTo(c.bpm);
    const double period = 60000.0 / c.bpm;
    // Four taps from the third beat after the lock, delivered between blocks.
    double tap = (std::floor(feed.lastStamp / period) + 3.0 + c.offBeats) * period;
    for (int taps = 0; taps < 4;) {
        playMore(1024.0 / kRate);
        if (feed.lastStamp >= tap) {
            feed.tracker.addOnset(uint32_t(std::lround(tap)), 1.0f);
            tap += period;
            ++taps;
        }
    }
    const double tapsEnd = tap - period;
    playMore(4.0 * period / 1000.0 + 4.0);
    const std::vector<Beat> later = feed.beatsBetween(tapsEnd + 4.0 * period, tapsEnd + 4.0 * period + 4000.0);
    ASSERT_GE(later.size(), size_t(4000.0 / period) - 1);
    for (const Beat& b : later)
        EXPECT_LT(gridError(b.ms, 0.0, period), 30.0) << "beat at " << b.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Offsets, OffGridTaps,
                         ::testing::Values(OffTapCase{120, 0.2}, OffTapCase{150, -0.25}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.bpm)) + "bpm" +
                                    (info.param.offBeats < 0 ? "Early" : "Late") +
                                    std::to_string(int(std::lround(std::abs(info.param.offBeats) * 100))) + "hundredths";
                         });

TEST(EnhancedTracker, evenTapsOverSilenceSetTempoAndPhase)
{
    const int rate = 44100;
    Feeder feed(rate);
    const std::vector<float> silence(1024, 0.0f);
    // Taps every 600 ms (100 BPM) from 1000 ms, delivered between blocks.
    double nextTap = 1000;
    int taps = 0;
    while (feed.lastStamp < 8000) {
        feed.step(silence.data());
        if (taps < 6 && feed.lastStamp >= nextTap) {
            feed.tracker.addOnset(uint32_t(nextTap), 1.0f);
            nextTap += 600;
            ++taps;
        }
    }
    const TrackerOutputs& out = feed.tracker.outputs();
    EXPECT_TRUE(out.tempoFound);
    EXPECT_NEAR(out.bpm, 100, 1.0);
    const std::vector<Beat> after = feed.beatsBetween(4700, 8000);
    ASSERT_GE(after.size(), 4u);
    for (const Beat& b : after)
        EXPECT_LT(gridError(b.ms, 1000.0, 600.0), 30.0) << "beat at " << b.ms << " ms";
}

} // namespace
