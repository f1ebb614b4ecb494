// SPDX-License-Identifier: GPL-3.0-or-later
// The bar tracker through its public calls: drum loops that mark their bars
// (a crash and a kick on beat 1, a kick on beat 3 of a bar of four), started
// on every beat of the bar, in 4/4 and 3/4; counting without an estimate; no
// bars at one beat per bar; and the press of bar 1, which picks the nearest
// beat and then holds against the audio; the meter found from the audio (3 or
// 4) on the same loops; a crash on beat 1 that is the bar's only mark; a
// chord a bar that alone tells beat 1 from beat 3; how soon a clear beat 1
// is labelled. Beats are fed at their exact times, in the
// block in which each falls, as a beat tracker announces them.

#include "analysis/BarTracker.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Label {
    uint64_t beat; // index in the recording
    int inBar;     // as published right after the beat
    int nextInBar; // the next beat's place as published then
    uint64_t bars;
    float confidence;
    int beatsPerBar;
};

struct FindMeter {};

// Plays a recording block by block on the offline clock (block i stamped
// floor((i + 1) * 1024000 / rate) ms), announcing beat k at k * period in the
// block where it falls.
class Player {
public:
    Player(int beatsPerBar, bool estimate, double bpm) : periodMs(60000.0 / bpm)
    {
        EXPECT_TRUE(bars.init(kRate, beatsPerBar, estimate));
    }
    Player(FindMeter, bool estimate, double bpm) : periodMs(60000.0 / bpm)
    {
        EXPECT_TRUE(bars.initFindingMeter(kRate, estimate));
    }

    uint32_t stampOf(uint64_t block) const { return uint32_t((block + 1) * 1024 * 1000 / kRate); }

    // Plays blocks until the stamp reaches `untilMs`; presses of bar 1 at the
    // given times are made before the first block stamped at or after them.
    void play(const std::vector<float>& audio, uint32_t untilMs, std::vector<uint32_t> presses = {})
    {
        size_t pressed = 0;
        for (;; ++block) {
            const uint32_t now = stampOf(block);
            if (now > untilMs || (block + 1) * 1024 > audio.size())
                break;
            while (pressed < presses.size() && presses[pressed] <= now)
                bars.barOne(presses[pressed++]);
            bars.process(&audio[block * 1024], now);
            while (next * periodMs <= now) {
                bars.beat(next * periodMs);
                labels.push_back({next, bars.beatInBar(), bars.nextBeatInBar(), bars.bars(), bars.confidence(),
                                  bars.beatsPerBar()});
                ++next;
            }
        }
    }

    BarTracker bars;
    std::vector<Label> labels;
    double periodMs;
    uint64_t block = 0;
    uint64_t next = 0;
};

// Every beat from `fromMs` on sits where the recording says it does.
void expectBarsFollowTheMusic(const Player& p, int beatsPerBar, int firstBeat, double fromMs)
{
    int checked = 0;
    for (const Label& l : p.labels) {
        if (l.beat * p.periodMs < fromMs)
            continue;
        EXPECT_EQ(l.inBar, int((firstBeat + l.beat) % uint64_t(beatsPerBar)) + 1) << "beat " << l.beat;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

// Times the published bar length changed.
int meterChanges(const Player& p)
{
    int changes = 0;
    for (size_t i = 1; i < p.labels.size(); ++i)
        changes += p.labels[i].beatsPerBar != p.labels[i - 1].beatsPerBar;
    return changes;
}

float meanConfidenceFrom(const Player& p, double fromMs)
{
    double sum = 0.0;
    int n = 0;
    for (const Label& l : p.labels)
        if (l.beat * p.periodMs >= fromMs) {
            sum += l.confidence;
            ++n;
        }
    return n ? float(sum / n) : 0.0f;
}

struct LoopCase {
    int beatsPerBar;
    int firstBeat;
};

class BarsFromTheAudio : public ::testing::TestWithParam<LoopCase> {};

TEST_P(BarsFromTheAudio, BeatOneIsFoundWhateverBeatTheRunStartsOn)
{
    const LoopCase c = GetParam();
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 40.0, c.beatsPerBar, c.firstBeat);
    Player p(c.beatsPerBar, true, 120.0);
    p.play(loop, 40000);
    // Eight bars to hear it, and from then on every beat in its place.
    expectBarsFollowTheMusic(p, c.beatsPerBar, c.firstBeat, 8 * c.beatsPerBar * p.periodMs + 2000.0);
    // Meanwhile it may try each other place once, not change its mind at
    // every other beat: each change is a bar of the wrong length on every
    // output.
    int changes = 0;
    for (size_t i = 1; i < p.labels.size(); ++i)
        changes += p.labels[i].inBar != p.labels[i - 1].inBar % c.beatsPerBar + 1;
    EXPECT_LE(changes, c.beatsPerBar - 1);
}

TEST_P(BarsFromTheAudio, AClearBeatOneIsLabelledOnceTheBeatAfterItIsHeard)
{
    // Every bar of these loops marks its beat 1 the same way, and the cues
    // of a beat lie within it and the beat after it, so two bars are enough
    // to decide, and the decision shows from the beat after (the outputs
    // have placed the beat it is made at already). Waiting for a second beat
    // after it put each decision a beat late, and the first few changes of
    // mind took up to six bars. While the places hold a bar or two of
    // scores, a lead is taken on its first beat: the waltz started on beat 3
    // took six beats with a second beat of lead required.
    const LoopCase c = GetParam();
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 20.0, c.beatsPerBar, c.firstBeat);
    Player p(c.beatsPerBar, true, 120.0);
    p.play(loop, 20000);
    uint64_t settled = 0;
    for (const Label& l : p.labels)
        if (l.inBar != int((c.firstBeat + l.beat) % uint64_t(c.beatsPerBar)) + 1)
            settled = l.beat + 1;
    EXPECT_LE(settled, uint64_t(2 * c.beatsPerBar)) << "beats before every beat is in its place";
}

INSTANTIATE_TEST_SUITE_P(Loops, BarsFromTheAudio,
                         ::testing::Values(LoopCase{4, 0}, LoopCase{4, 1}, LoopCase{4, 2}, LoopCase{4, 3},
                                           LoopCase{3, 0}, LoopCase{3, 1}, LoopCase{3, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.beatsPerBar) + "PerBarStartingOnBeat" +
                                    std::to_string(info.param.firstBeat + 1);
                         });

TEST(BarTracker, EachBeatGetsThePlaceGivenItAtTheBeatBefore)
{
    // Predicted outputs (the bar note, the clock's Start) place a beat from
    // the place published for it at the beat before; a change of beat 1
    // decided at a beat must not relabel that beat. On the plain loop beats 1
    // and 3 sound alike, so the estimate changes its mind now and then.
    const std::vector<float> loop = testsupport::drumLoop(kRate, 125.0, 30.0);
    Player p(4, true, 125.0);
    p.play(loop, 30000);
    ASSERT_GT(p.labels.size(), 50u);
    for (size_t i = 1; i < p.labels.size(); ++i)
        EXPECT_EQ(p.labels[i].inBar, p.labels[i - 1].nextInBar) << "beat " << i;
}

TEST(BarTracker, WhatEntersOnBeatOneIsCreditedToBeatOneNotTheBeatBefore)
{
    // Nothing marks these bars but a short crash on beat 1, gone within the
    // beat, over the same hi-hat on every beat: no kick, no bass, no chord.
    // When the music after a beat was read over the two beats that follow,
    // beat 4's two beats held beat 1's crash as fully as beat 1's did, and
    // the two places tied.
    const double bpm = 120.0, period = 60.0 / bpm;
    for (int firstBeat = 0; firstBeat < 4; ++firstBeat) {
        SCOPED_TRACE("starting on beat " + std::to_string(firstBeat + 1));
        std::vector<float> audio(size_t(kRate * 40.0), 0.0f);
        testsupport::DrumVoices voices(audio, kRate, 17);
        for (int beat = 0; beat * period < 40.0; ++beat) {
            const size_t start = size_t(std::lround(beat * period * kRate));
            if ((firstBeat + beat) % 4 == 0)
                voices.bright(start, 0.3f, 0.1, period);
            voices.bright(start, 0.1f, 0.015, 0.1);
        }
        Player p(4, true, bpm);
        p.play(audio, 40000);
        expectBarsFollowTheMusic(p, 4, firstBeat, 8 * 4 * p.periodMs + 2000.0);
    }
}

TEST(BarTracker, BeatOneIsToldFromBeatThreeByTheChordOfAWholeBar)
{
    // A kick on beats 1 and 3, a snare on 2 and 4, and an arpeggio of one
    // chord a bar (C, F, G, A minor: root, third, fifth, root), one steady
    // pure tone a beat: every beat brings a new pitch class, so what is heard
    // on and after beat 3 is as new as on and after beat 1. Only the bar
    // before and the bar after a beat hold two different chords at the bar
    // line alone.
    const double bpm = 120.0, period = 60.0 / bpm;
    const double pi = std::acos(-1.0);
    const int bars[4][4] = {{0, 4, 7, 0}, {5, 9, 12, 5}, {7, 11, 14, 7}, {9, 12, 16, 9}}; // semitones above C5
    for (int firstBeat = 0; firstBeat < 4; ++firstBeat) {
        SCOPED_TRACE("starting on beat " + std::to_string(firstBeat + 1));
        std::vector<float> audio(size_t(kRate * 40.0), 0.0f);
        testsupport::DrumVoices voices(audio, kRate, 5);
        for (int beat = 0; beat * period < 40.0; ++beat) {
            const int inTune = firstBeat + beat;
            const size_t start = size_t(std::lround(beat * period * kRate));
            if (inTune % 2 == 0)
                voices.kick(start, 0.4);
            else
                voices.snare(start, 0.15, 0.2);
            const double hz = 523.25 * std::pow(2.0, bars[(inTune / 4) % 4][inTune % 4] / 12.0);
            for (size_t i = 0; i < size_t(period * kRate) && start + i < audio.size(); ++i) {
                const double t = double(i) / kRate;
                const double edges = std::min({1.0, t / 0.005, (period - t) / 0.005});
                audio[start + i] += float(0.2 * edges * std::sin(2.0 * pi * hz * t));
            }
        }
        Player p(4, true, bpm);
        p.play(audio, 40000);
        expectBarsFollowTheMusic(p, 4, firstBeat, 8 * 4 * p.periodMs + 2000.0);
    }
}

class MeterFromTheAudio : public ::testing::TestWithParam<LoopCase> {};

TEST_P(MeterFromTheAudio, ThreeOrFourIsFoundWithItsBeatOneAndKept)
{
    const LoopCase c = GetParam();
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 40.0, c.beatsPerBar, c.firstBeat);
    Player p(FindMeter{}, true, 120.0);
    p.play(loop, 40000);
    ASSERT_FALSE(p.labels.empty());
    EXPECT_EQ(p.labels.front().beatsPerBar, 4) << "four until the audio says otherwise";
    // Twelve bars to hear it; from then on the meter and every beat's place.
    const double settledMs = 12 * c.beatsPerBar * p.periodMs + 2000.0;
    for (const Label& l : p.labels) {
        if (l.beat * p.periodMs < settledMs)
            continue;
        EXPECT_EQ(l.beatsPerBar, c.beatsPerBar) << "beat " << l.beat;
    }
    expectBarsFollowTheMusic(p, c.beatsPerBar, c.firstBeat, settledMs);
    // One change at most, from four to three: a flip back and forth would be
    // a bar of the wrong length on every output each time.
    EXPECT_EQ(meterChanges(p), c.beatsPerBar == 3 ? 1 : 0);
}

TEST_P(MeterFromTheAudio, AClearMeterIsTakenWithinAFewBars)
{
    // Every bar of these loops marks its beat 1 the same way, so the beat
    // scores scatter little and a waltz is plain after a few bars; a fixed
    // floor and a long count of beats left bars of four on the outputs for
    // up to seven bars of three (and the bars of four are never left). With
    // the folds' raw contrasts compared, four's best place, standing out by
    // chance among fewer scores, held the waltz started on beat 2 for five
    // bars.
    const LoopCase c = GetParam();
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 20.0, c.beatsPerBar, c.firstBeat);
    Player p(FindMeter{}, true, 120.0);
    p.play(loop, 20000);
    uint64_t settled = 0;
    for (const Label& l : p.labels)
        if (l.beatsPerBar != c.beatsPerBar)
            settled = l.beat + 1;
    EXPECT_LE(settled, 4u * uint64_t(c.beatsPerBar)) << "beats before the meter is found";
}

INSTANTIATE_TEST_SUITE_P(Loops, MeterFromTheAudio,
                         ::testing::Values(LoopCase{4, 0}, LoopCase{4, 1}, LoopCase{4, 2}, LoopCase{4, 3},
                                           LoopCase{3, 0}, LoopCase{3, 1}, LoopCase{3, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.beatsPerBar) + "PerBarStartingOnBeat" +
                                    std::to_string(info.param.firstBeat + 1);
                         });

TEST(BarTracker, AMeterThatChangesIsFollowedOnceTheNewOneIsClear)
{
    // Ten bars of four, then bars of three from beat 40 (20 s) on.
    std::vector<float> music = testsupport::barLoop(kRate, 120.0, 20.0, 4, 0);
    const std::vector<float> waltz = testsupport::barLoop(kRate, 120.0, 40.0, 3, 0);
    music.insert(music.end(), waltz.begin(), waltz.end());
    Player p(FindMeter{}, true, 120.0);
    p.play(music, 60000);
    int checked = 0;
    for (const Label& l : p.labels) {
        if (l.beat < 36) {
            EXPECT_EQ(l.beatsPerBar, 4) << "beat " << l.beat;
        }
        if (l.beat * p.periodMs < 45000.0)
            continue;
        EXPECT_EQ(l.beatsPerBar, 3) << "beat " << l.beat;
        EXPECT_EQ(l.inBar, int((l.beat - 40) % 3) + 1) << "beat " << l.beat;
        ++checked;
    }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(meterChanges(p), 1);
}

TEST(BarTracker, AMeterToBeFoundIsCountedAsFourWithoutAnEstimate)
{
    const std::vector<float> waltz = testsupport::barLoop(kRate, 120.0, 12.0, 3, 0);
    Player p(FindMeter{}, false, 120.0);
    p.play(waltz, 12000);
    ASSERT_GE(p.labels.size(), 9u);
    for (const Label& l : p.labels) {
        EXPECT_EQ(l.inBar, int(l.beat % 4) + 1) << "beat " << l.beat;
        EXPECT_EQ(l.beatsPerBar, 4) << "beat " << l.beat;
    }
    EXPECT_EQ(p.bars.confidence(), 0.0f);
}

TEST(BarTracker, AFoundBarHasSomeConfidence)
{
    const std::vector<float> marked = testsupport::barLoop(kRate, 120.0, 30.0, 3, 1);
    Player p(3, true, 120.0);
    p.play(marked, 30000);
    EXPECT_GT(meanConfidenceFrom(p, 15000.0), 0.1f);
}

TEST(BarTracker, WithoutAnEstimateBarsCountFromTheFirstBeat)
{
    // The loop's bar starts on its second beat; counting does not listen.
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 12.0, 4, 3);
    Player p(4, false, 120.0);
    p.play(loop, 12000);
    ASSERT_GE(p.labels.size(), 9u);
    for (const Label& l : p.labels) {
        EXPECT_EQ(l.inBar, int(l.beat % 4) + 1) << "beat " << l.beat;
        EXPECT_EQ(l.bars, l.beat / 4 + 1) << "beat " << l.beat;
    }
    EXPECT_EQ(p.bars.confidence(), 0.0f);
}

TEST(BarTracker, OneBeatPerBarMeansNoBars)
{
    for (bool estimate : {false, true}) {
        const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 10.0, 4, 0);
        Player p(1, estimate, 120.0);
        p.play(loop, 10000, {3000});
        ASSERT_FALSE(p.labels.empty());
        for (const Label& l : p.labels) {
            EXPECT_EQ(l.inBar, 0) << "beat " << l.beat;
            EXPECT_EQ(l.bars, 0u) << "beat " << l.beat;
        }
        EXPECT_EQ(p.bars.beatsPerBar(), 1);
    }
}

TEST(BarTracker, BeatsPerBarAreKeptWithinOneToTwelve)
{
    const struct {
        int asked, kept;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {7, 7}, {12, 12}, {13, 12}};
    for (const auto& c : cases) {
        BarTracker bars;
        EXPECT_TRUE(bars.init(kRate, c.asked, false));
        EXPECT_EQ(bars.beatsPerBar(), c.kept) << c.asked;
    }
}

TEST(BarTracker, APressMakesTheNearestBeatBeatOne)
{
    // Beats every 500 ms; presses near beat 6 (3000 ms) from either side,
    // before or after it was announced, and one nearer beat 7.
    const struct {
        uint32_t pressMs;
        uint64_t beatOne;
    } cases[] = {{2900, 6}, {2990, 6}, {3010, 6}, {3200, 6}, {3300, 7}, {3490, 7}};
    const std::vector<float> silence(size_t(kRate) * 10, 0.0f);
    for (const auto& c : cases) {
        Player p(4, false, 120.0);
        p.play(silence, 6000, {c.pressMs});
        for (const Label& l : p.labels) {
            if (l.beat * p.periodMs < c.pressMs + 500.0)
                continue; // labelled before the press was known
            EXPECT_EQ(l.inBar, int((l.beat + 4 - c.beatOne % 4) % 4) + 1)
                << "press at " << c.pressMs << ", beat " << l.beat;
        }
    }
}

TEST(BarTracker, APressOnAnAnnouncedBeatRelabelsItAndStartsABar)
{
    const std::vector<float> silence(size_t(kRate) * 4, 0.0f);
    Player p(4, false, 120.0);
    p.play(silence, 3100); // beats 0..6 announced, beat 6 is beat 3 of bar 2
    ASSERT_EQ(p.bars.beatInBar(), 3);
    ASSERT_EQ(p.bars.bars(), 2u);
    p.bars.barOne(3020);
    EXPECT_EQ(p.bars.beatInBar(), 1);
    EXPECT_EQ(p.bars.bars(), 3u);
    EXPECT_EQ(p.bars.confidence(), 1.0f);
}

TEST(BarTracker, APressOverridesTheEstimateAndHoldsAgainstTheAudio)
{
    // The loop's beat 1 falls on even beats of 4; the user says beat 3 of
    // the music (beat 10 at 5000 ms) is beat 1, and that holds for 30 s.
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 45.0, 4, 0);
    Player p(4, true, 120.0);
    p.play(loop, 45000, {5010});
    int checked = 0;
    for (const Label& l : p.labels) {
        if (l.beat * p.periodMs < 5500.0)
            continue;
        EXPECT_EQ(l.inBar, int((l.beat + 2) % 4) + 1) << "beat " << l.beat;
        ++checked;
    }
    EXPECT_GT(checked, 70);
    EXPECT_EQ(p.bars.confidence(), 1.0f);
}

TEST(BarTracker, APressBeforeTheFirstBeatMakesItBeatOne)
{
    const std::vector<float> loop = testsupport::barLoop(kRate, 120.0, 4.0, 4, 2);
    Player p(4, true, 120.0);
    p.bars.barOne(0);
    p.play(loop, 3000);
    ASSERT_FALSE(p.labels.empty());
    EXPECT_EQ(p.labels.front().inBar, 1);
    EXPECT_EQ(p.labels.front().bars, 1u);
}

TEST(BarTracker, ANewRunForgetsThePress)
{
    const std::vector<float> silence(size_t(kRate) * 4, 0.0f);
    Player p(4, false, 120.0);
    p.play(silence, 3100, {1010}); // beat 2 made beat 1
    EXPECT_EQ(p.bars.beatInBar(), 1);
    ASSERT_TRUE(p.bars.init(kRate, 4, false));
    EXPECT_EQ(p.bars.beatInBar(), 0);
    EXPECT_EQ(p.bars.bars(), 0u);
    EXPECT_EQ(p.bars.confidence(), 0.0f);
    p.bars.process(silence.data(), 23);
    p.bars.beat(0.0);
    EXPECT_EQ(p.bars.beatInBar(), 1);
}

} // namespace
