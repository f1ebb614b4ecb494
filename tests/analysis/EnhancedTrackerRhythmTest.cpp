// SPDX-License-Identifier: GPL-3.0-or-later
// The enhanced tracker on drum patterns whose loudest, most regular layer is
// not the beat: a dotted-eighth or triplet figure over a backbeat (a rival
// pulse at 4:3 or 3:2 of the beat's tempo) and off-beat hi-hats louder than
// the kicks (a rival phase), and a waltz whose bass sounds on beat 1 alone (a
// rival at 2:3 in the low bands), fast waltzes with eighths (a rival at 2:3
// in the summed onsets) beside a 6/8 of the same eighths, and a 3+3+2 kick
// (the same in the low bands, where the beat repeats too); and that the
// figure's reading and the backbeat's do not take turns while the estimate
// is young; and, open faults, that a move of the estimate by 3:2 keeps the
// beats on the beats both readings share, and that a groove at another input
// level gives the same onset strength and beats. Each pattern is one bar repeated (of 4/4
// unless its row says otherwise), written here as (position in beats, voice,
// level) so the fault a case guards is readable from its table row. Patterns the tracker still gets wrong sit in
// a disabled table of their own at the end.

#include "OfflineAnalysis.h"
#include "analysis/EnhancedTracker.h"
#include "analysis/SpectralFlux.h"
#include "support/SynthesizedAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Bass and Chord are pitched: a low note (55 Hz and two overtones) and a
// four-note chord around middle C, so they sound in other bands than the hats.
enum class Voice { Kick, Snare, Hat, OpenHat, Bass, Chord };

struct Hit {
    double beat; // position in the bar, in beats
    Voice voice;
    float level;
};

// Bars of `beatsPerBar` beats at `bpm` with beat 1 of bar 1 at sample 0, so
// beat k lies at exactly k * 60 / bpm s.
std::vector<float> playBars(int rate, double bpm, double seconds, const std::vector<Hit>& bar, int beatsPerBar = 4)
{
    std::vector<float> audio(size_t(rate * seconds), 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    constexpr double kPi = 3.14159265358979323846;
    const double period = 60.0 / bpm;
    auto add = [&](size_t start, double length, auto voice) {
        for (size_t i = 0; i < size_t(length * rate) && start + i < audio.size(); ++i)
            audio[start + i] += voice(double(i) / rate);
    };
    for (int b = 0;; ++b) {
        const double barStart = double(beatsPerBar) * b * period;
        if (barStart * rate >= double(audio.size()))
            break;
        for (const Hit& h : bar) {
            const size_t start = size_t(std::lround((barStart + h.beat * period) * rate));
            const float a = h.level;
            switch (h.voice) {
            case Voice::Kick: {
                double phase = 0.0;
                add(start, 0.3, [&](double t) {
                    phase += 2.0 * kPi * (50.0 + 70.0 * std::exp(-t / 0.04)) / rate;
                    return float(a * std::sin(phase) * std::exp(-t / 0.12));
                });
                break;
            }
            case Voice::Snare:
                add(start, 0.2, [&](double t) {
                    return float(a * (0.6 * noise(rng) * std::exp(-t / 0.05) +
                                      0.6 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t / 0.06)));
                });
                break;
            case Voice::Hat:
            case Voice::OpenHat: {
                const double decay = h.voice == Voice::Hat ? 0.015 : 0.06;
                float previous = 0.0f;
                add(start, 4 * decay, [&](double t) {
                    const float white = noise(rng);
                    const float out = a * (white - previous) * float(std::exp(-t / decay));
                    previous = white;
                    return out;
                });
                break;
            }
            case Voice::Bass:
                add(start, 0.35, [&](double t) {
                    const double w = 2.0 * kPi * 55.0 * t;
                    return float(a * std::min(t / 0.005, 1.0) * std::exp(-t / 0.25) *
                                 (std::sin(w) + 0.5 * std::sin(2 * w) + 0.25 * std::sin(3 * w)));
                });
                break;
            case Voice::Chord:
                add(start, 0.22, [&](double t) {
                    double sum = 0.0;
                    for (double f : {261.6, 261.6 * 1.26, 261.6 * 1.5, 261.6 * 2.0})
                        sum += std::sin(2.0 * kPi * f * t) + 0.4 * std::sin(4.0 * kPi * f * t);
                    return float(a * std::min(t / 0.004, 1.0) * std::exp(-t / 0.12) * sum / 4.0);
                });
                break;
            }
        }
    }
    return audio;
}

struct Beat {
    double ms;
};

// Beats announced over a run on the offline clock.
std::vector<Beat> run(EnhancedTracker& tracker, int rate, const std::vector<float>& audio)
{
    std::vector<Beat> beats;
    for (size_t at = 0, block = 0; at + 1024 <= audio.size(); at += 1024, ++block)
        if (tracker.process(&audio[at], blockTimeMs(block, rate)))
            beats.push_back({tracker.outputs().lastBeatMs});
    return beats;
}

double gridError(double t, double period)
{
    const double r = std::fmod(t, period);
    return std::min(r, period - r);
}

// Every beat from fromMs on lies within a tenth of a period of the grid
// through origin; returns how many beats that was.
int expectOnGridFrom(const std::vector<Beat>& beats, double period, double fromMs, double origin = 0.0)
{
    int count = 0;
    for (const Beat& b : beats) {
        if (b.ms < fromMs)
            continue;
        ++count;
        EXPECT_LT(gridError(b.ms - origin, period), 0.1 * period) << "beat at " << b.ms << " ms";
    }
    return count;
}

struct PatternCase {
    std::string name;
    double bpm;
    std::vector<Hit> bar;
    int beatsPerBar = 4;
};

// Failures name the pattern rather than dump its bytes.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.name;
}

// Kick on 1 and 3, snare on 2 and 4: the beat, and quieter than the figure.
std::vector<Hit> backbeatWith(std::vector<Hit> figure)
{
    std::vector<Hit> bar = {
        {0, Voice::Kick, 0.35f}, {1, Voice::Snare, 0.2f}, {2, Voice::Kick, 0.35f}, {3, Voice::Snare, 0.2f}};
    bar.insert(bar.end(), figure.begin(), figure.end());
    return bar;
}

std::vector<Hit> figureAt(std::vector<double> positions, Voice voice, float level)
{
    std::vector<Hit> hits;
    for (double p : positions)
        hits.push_back({p, voice, level});
    return hits;
}

// Dotted eighths, 3+3+3+3+4 sixteenths: a pulse at 4:3 of the beat's tempo.
const std::vector<double> kDottedEighths = {0, 0.75, 1.5, 2.25, 3.0};
// Quarter-note triplets, three to every two beats: a pulse at 3:2.
const std::vector<double> kQuarterTriplets = {0, 2.0 / 3, 4.0 / 3, 2, 8.0 / 3, 10.0 / 3};
// The 3+3+2 eighths figure: dotted quarters, a pulse at 2:3.
const std::vector<double> kDottedQuarters = {0, 1.5, 3.0};
// Straight eighths under the backbeat: two notes a beat, the mark of a fast
// beat (180 was read as 90 with ringing hats, 176 as 117 with short ones).
const std::vector<double> kEighths = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};

// A kick on every beat under open hats on every off-beat, the hats far
// louder above a few kHz: the beat shows only in the low bands.
std::vector<Hit> kicksUnderOffBeatHats()
{
    std::vector<Hit> bar = figureAt({0, 1, 2, 3}, Voice::Kick, 0.4f);
    const std::vector<Hit> hats = figureAt({0.5, 1.5, 2.5, 3.5}, Voice::OpenHat, 0.6f);
    bar.insert(bar.end(), hats.begin(), hats.end());
    return bar;
}

// A bar of three: a bass drum on beat 1 only, beats 2 and 3 on open hats, as
// in an oom-pah-pah accompaniment. The low bands repeat only at the bar, which
// the multiples of a dotted quarter (2:3 of the beat's tempo) meet twice as
// often as those of the beat: a tempo drawn to the low bands reads 2:3.
std::vector<Hit> waltzBassOnOne()
{
    std::vector<Hit> bar = figureAt({0}, Voice::Kick, 0.5f);
    const std::vector<Hit> pahs = figureAt({1, 2}, Voice::OpenHat, 0.3f);
    bar.insert(bar.end(), pahs.begin(), pahs.end());
    return bar;
}

// A fast waltz: bass on 1, chords on 2 and 3, and quiet closed hats on the
// eighths between them (`ands`) or on every eighth, a kick with the bass if
// `kick`. Its eighths are the grid of a slower 6/8, and the summed onsets
// repeat at the dotted quarter (chord, then hat, then bass), so a comb and a
// prior read it at 2:3, two beats to the bar; each voice alone repeats at the
// beat. With `chordEighths` the chords play the eighths between as well,
// softer: one voice on every eighth, its accents all that marks the beat.
std::vector<Hit> fastWaltz(bool ands, bool everyEighth, bool kick, bool chordEighths = false)
{
    std::vector<Hit> bar = {{0, Voice::Bass, 0.5f}, {1, Voice::Chord, 0.4f}, {2, Voice::Chord, 0.4f}};
    if (kick)
        bar.push_back({0, Voice::Kick, 0.4f});
    for (int eighth = 0; eighth < 6; ++eighth) {
        if (everyEighth || (ands && eighth % 2 == 1))
            bar.push_back({eighth / 2.0, Voice::Hat, 0.15f});
        if (chordEighths && eighth % 2 == 1)
            bar.push_back({eighth / 2.0, Voice::Chord, 0.25f});
    }
    return bar;
}

// 6/8 at the dotted quarter (one "beat" here): bass on 1 and 4, chords on
// the other eighths, hats on every eighth. The same eighths as the fast
// waltz, but each voice repeats at the dotted quarter: it stays the beat.
std::vector<Hit> sixEight()
{
    std::vector<Hit> bar = {{0, Voice::Bass, 0.5f}, {1, Voice::Bass, 0.5f}};
    for (int eighth = 0; eighth < 6; ++eighth) {
        if (eighth % 3 != 0)
            bar.push_back({eighth / 3.0, Voice::Chord, 0.3f});
        bar.push_back({eighth / 3.0, Voice::Hat, 0.15f});
    }
    return bar;
}

// The pop groove with the kick pushed: kick on 1, the and of 2 and the and of
// 3, snare on 2 and 4, closed hats on every eighth. Only the snare's backbeat
// marks the beat against the off-beat: the kicks weigh about evenly on both.
std::vector<Hit> pushedKicks()
{
    std::vector<Hit> bar = {
        {0, Voice::Kick, 0.5f}, {1, Voice::Snare, 0.3f}, {1.5, Voice::Kick, 0.4f}, {2.5, Voice::Kick, 0.4f},
        {3, Voice::Snare, 0.3f}};
    const std::vector<Hit> hats = figureAt({0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, Voice::Hat, 0.1f);
    bar.insert(bar.end(), hats.begin(), hats.end());
    return bar;
}

// The 3+3+2 kick (1, the and of 2, 4) under a backbeat and quiet eighth
// hats: the low bands repeat at a dotted quarter (2:3 of the beat's tempo)
// as well as at the beat, so they must not decide the reading by a hair.
std::vector<Hit> tresilloKicks()
{
    std::vector<Hit> bar = {
        {0, Voice::Kick, 0.6f}, {1.5, Voice::Kick, 0.6f}, {3, Voice::Kick, 0.6f}, {1, Voice::Snare, 0.25f}, {3, Voice::Snare, 0.25f}};
    const std::vector<Hit> hats = figureAt(kEighths, Voice::Hat, 0.1f);
    bar.insert(bar.end(), hats.begin(), hats.end());
    return bar;
}

// The tracker's beats over the first `seconds` of the case's pattern.
std::vector<Beat> runPattern(EnhancedTracker& tracker, const PatternCase& c, double seconds)
{
    const int rate = 44100;
    EXPECT_TRUE(tracker.init(rate));
    return run(tracker, rate, playBars(rate, c.bpm, seconds, c.bar, c.beatsPerBar));
}

class RhythmFigure : public ::testing::TestWithParam<PatternCase> {};

// Twenty seconds of the pattern: the tempo is the beat's (not the figure's),
// and over the last ten seconds one beat per beat, each on a beat.
TEST_P(RhythmFigure, locksToTheBeatsTempoAndPhase)
{
    const PatternCase& c = GetParam();
    EnhancedTracker tracker;
    const std::vector<Beat> beats = runPattern(tracker, c, 20.0);

    EXPECT_NEAR(tracker.outputs().bpm, c.bpm, 0.02 * c.bpm);
    const double period = 60000.0 / c.bpm;
    EXPECT_NEAR(expectOnGridFrom(beats, period, 10000), 10000.0 / period, 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RhythmFigure,
    ::testing::Values(
        PatternCase{"dottedEighthHats80", 80, backbeatWith(figureAt(kDottedEighths, Voice::Hat, 0.7f))},
        // A figure louder than the backbeat whose pulse lies nearer the common
        // tapping rates (80 and 90 were heard as 120): the low bands, where
        // the kick and the snare's body sit, repeat at the beat and not at it.
        PatternCase{"loudQuarterTripletHats80", 80, backbeatWith(figureAt(kQuarterTriplets, Voice::Hat, 1.0f))},
        PatternCase{"loudDottedEighthOpenHats90", 90, backbeatWith(figureAt(kDottedEighths, Voice::OpenHat, 1.0f))},
        PatternCase{"dottedEighthHats90", 90, backbeatWith(figureAt(kDottedEighths, Voice::Hat, 0.7f))},
        PatternCase{"dottedEighthHats120", 120, backbeatWith(figureAt(kDottedEighths, Voice::Hat, 0.7f))},
        PatternCase{"quarterTripletHats96", 96, backbeatWith(figureAt(kQuarterTriplets, Voice::Hat, 0.7f))},
        PatternCase{"quarterTripletHats144", 144, backbeatWith(figureAt(kQuarterTriplets, Voice::Hat, 0.7f))},
        PatternCase{"dottedQuarterHats143", 143, backbeatWith(figureAt(kDottedQuarters, Voice::OpenHat, 0.7f))},
        PatternCase{"offBeatHatsOverKicks100", 100, kicksUnderOffBeatHats()},
        PatternCase{"offBeatHatsOverKicks128", 128, kicksUnderOffBeatHats()},
        PatternCase{"waltzBassOnOne150", 150, waltzBassOnOne(), 3},
        PatternCase{"waltzBassOnOne180", 180, waltzBassOnOne(), 3},
        PatternCase{"fastWaltzKickEighthHats180", 180, fastWaltz(false, true, true), 3},
        PatternCase{"sixEight100", 100, sixEight(), 2},
        PatternCase{"sixEight120", 120, sixEight(), 2},
        PatternCase{"eighthOpenHats180", 180, backbeatWith(figureAt(kEighths, Voice::OpenHat, 0.3f))},
        PatternCase{"eighthHats176", 176, backbeatWith(figureAt(kEighths, Voice::Hat, 0.3f))},
        PatternCase{"tresilloKicks100", 100, tresilloKicks()},
        PatternCase{"tresilloKicks120", 120, tresilloKicks()}),
    [](const auto& info) { return info.param.name; });

// A loud figure's reading and the backbeat's do not take turns: the comb
// prefers the figure's, the low bands the beat's, and a young estimate that
// followed each in turn flipped between them every block or two for seconds
// (the loud triplets at 80: 99 moves of the published tempo in 8 s). Over the
// first eight seconds the tempo moves by more than a tenth at most thrice.
class FigureAgainstBackbeat : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FigureAgainstBackbeat, youngTempoDoesNotFlipBetweenTheirReadings)
{
    const PatternCase& c = GetParam();
    const int rate = 44100;
    EnhancedTracker tracker;
    ASSERT_TRUE(tracker.init(rate));
    const std::vector<float> audio = playBars(rate, c.bpm, 8.0, c.bar, c.beatsPerBar);
    int moves = 0;
    float last = 0.0f;
    for (size_t at = 0, block = 0; at + 1024 <= audio.size(); at += 1024, ++block) {
        tracker.process(&audio[at], blockTimeMs(block, rate));
        const float bpm = tracker.outputs().bpm;
        if (last > 0.0f && std::abs(bpm / last - 1.0f) > 0.1f)
            ++moves;
        last = bpm;
    }
    EXPECT_LE(moves, 3);
    EXPECT_NEAR(last, c.bpm, 0.02 * c.bpm);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FigureAgainstBackbeat,
    ::testing::Values(
        PatternCase{"loudQuarterTripletHats80", 80, backbeatWith(figureAt(kQuarterTriplets, Voice::Hat, 1.0f))},
        PatternCase{"loudDottedEighthOpenHats90", 90, backbeatWith(figureAt(kDottedEighths, Voice::OpenHat, 1.0f))}),
    [](const auto& info) { return info.param.name; });

// A fast beat's running eighths say from the first seconds which octave is
// the beat: from five seconds on the beats are already one to a beat, each on
// a beat, not at half tempo waiting to be put right ten seconds in.
class FastEighths : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FastEighths, beatAtItsOwnTempoEarly)
{
    const PatternCase& c = GetParam();
    EnhancedTracker tracker;
    const std::vector<Beat> beats = runPattern(tracker, c, 12.0);

    const double period = 60000.0 / c.bpm;
    const int early = expectOnGridFrom(beats, period, 5000);
    EXPECT_NEAR(early, (double(beats.empty() ? 5000 : beats.back().ms) - 5000) / period + 1, 1.5);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FastEighths,
    ::testing::Values(PatternCase{"eighthOpenHats180", 180, backbeatWith(figureAt(kEighths, Voice::OpenHat, 0.3f))},
                      PatternCase{"eighthOpenHats186", 186, backbeatWith(figureAt(kEighths, Voice::OpenHat, 0.3f))},
                      PatternCase{"eighthHats186", 186, backbeatWith(figureAt(kEighths, Voice::Hat, 0.3f))}),
    [](const auto& info) { return info.param.name; });

// The shared drum loop (kick and snare on the beats, louder open hats on the
// off-beats), heard from several places in the bar: wherever it starts, the
// beats settle on the kicks and snares.
class DrumLoopStart : public ::testing::TestWithParam<double> {};

TEST_P(DrumLoopStart, beatsSitOnTheKicksAndSnares)
{
    const int rate = 44100;
    const double bpm = 125, period = 60000.0 / bpm;
    const double startBeats = GetParam();
    const std::vector<float> loop = testsupport::drumLoop(rate, bpm, 24.0);
    const size_t from = size_t(std::lround(startBeats * period * rate / 1000.0));
    const std::vector<float> audio(loop.begin() + long(from), loop.end());
    EnhancedTracker tracker;
    ASSERT_TRUE(tracker.init(rate));
    const std::vector<Beat> beats = run(tracker, rate, audio);

    EXPECT_NEAR(tracker.outputs().bpm, bpm, 0.02 * bpm);
    // The loop's beats lie at whole periods from its first sample, which the
    // run heard startBeats periods in.
    EXPECT_GT(expectOnGridFrom(beats, period, 10000, -startBeats * period), 15);
}

INSTANTIATE_TEST_SUITE_P(StartingBeats, DrumLoopStart, ::testing::Values(0.0, 0.5, 1.25, 2.5, 3.75),
                         [](const auto& info) { return "at" + std::to_string(int(info.param * 100)) + "hundredths"; });

// Open fault: a move of the estimate by 3:2 should put the beats on the old
// beats the new period shares. A 2:3 reading of a fast pulse falls on its
// beat and its off-beat in turn, so the beat before the move is as often an
// off-beat, and continuing from it leaves the first beats at the new tempo
// there until the phase check votes them back (one to four beats here, 8 of
// the 10 cases fail). A fast groove (kick on every beat, snare on 2, eighth
// hats, bars of three) heard first as an intro of its dotted quarters alone
// (kick and open hat), a pulse at 2:3 of the beat's tempo, which is read
// there until the groove moves the estimate; or the groove alone with four
// light taps at 2:3 of its beat (on a beat or an off-beat) forcing that
// reading. Every beat from the first at the beat's tempo on should be on a
// beat. Putting the next beat on whichever shared place the onsets folded at
// the new period mark most passes all ten and puts a reggaeton's move right,
// but a fast rock song whose off-beat folds 15 % heavier than its beat went
// from its beat to the off-beat for good at its move: the place needs
// evidence the fold at the new period alone does not give.
struct ReadingMoveCase {
    double bpm;
    int introBars;   // bars of the intro; 0: none, taps instead
    double tapStart; // taps: the first one's place, in beats
};

void PrintTo(const ReadingMoveCase& c, std::ostream* os)
{
    *os << c.bpm << " BPM, " << c.introBars << " intro bars, taps from beat " << c.tapStart;
}

class ReadingMove : public ::testing::TestWithParam<ReadingMoveCase> {};

TEST_P(ReadingMove, keepsTheBeatsOnTheBeatsTheReadingsShare)
{
    const ReadingMoveCase c = GetParam();
    const int rate = 44100;
    const std::vector<Hit> intro = {
        {0, Voice::Kick, 0.4f}, {0, Voice::OpenHat, 0.5f}, {1.5, Voice::Kick, 0.4f}, {1.5, Voice::OpenHat, 0.5f}};
    std::vector<Hit> groove = {{0, Voice::Kick, 0.5f}, {1, Voice::Kick, 0.5f}, {2, Voice::Kick, 0.5f}, {1, Voice::Snare, 0.3f}};
    for (int eighth = 0; eighth < 6; ++eighth)
        groove.push_back({eighth / 2.0, Voice::Hat, 0.15f});
    const double period = 60000.0 / c.bpm;
    // Whole bars of intro, so the groove's beats continue its grid.
    std::vector<float> audio = playBars(rate, c.bpm, c.introBars * 3 * period / 1000.0, intro, 3);
    const std::vector<float> rest = playBars(rate, c.bpm, 16.0, groove, 3);
    audio.insert(audio.end(), rest.begin(), rest.end());

    EnhancedTracker tracker;
    ASSERT_TRUE(tracker.init(rate));
    // Light taps: they set the reading without weighing in the phase checks.
    double tap = (12.0 + c.tapStart) * period;
    int taps = c.introBars > 0 ? 4 : 0;
    bool read23 = false, moved = false;
    int onBeat = 0;
    for (size_t at = 0, block = 0; at + 1024 <= audio.size(); at += 1024, ++block) {
        const double now = blockTimeMs(block, rate);
        const bool beat = tracker.process(&audio[at], now);
        if (taps < 4 && now >= tap) {
            tracker.addOnset(uint32_t(std::lround(tap)), 0.05f);
            tap += 1.5 * period;
            ++taps;
        }
        const double bpm = tracker.outputs().bpm;
        read23 = read23 || (taps == 4 && std::abs(bpm / c.bpm - 2.0 / 3.0) < 0.02);
        moved = moved || (read23 && std::abs(bpm / c.bpm - 1.0) < 0.03);
        if (beat && moved) {
            ++onBeat;
            EXPECT_LT(gridError(tracker.outputs().lastBeatMs, period), 0.1 * period)
                << "beat at " << tracker.outputs().lastBeatMs << " ms";
        }
    }
    EXPECT_TRUE(read23);
    EXPECT_GT(onBeat, 8);
}

INSTANTIATE_TEST_SUITE_P(DISABLED_OpenFaults, ReadingMove,
                         ::testing::Values(ReadingMoveCase{180, 5, 0}, ReadingMoveCase{180, 8, 0},
                                           ReadingMoveCase{170, 5, 0}, ReadingMoveCase{170, 6, 0},
                                           ReadingMoveCase{170, 7, 0}, ReadingMoveCase{160, 8, 0},
                                           ReadingMoveCase{180, 0, 0}, ReadingMoveCase{180, 0, 0.5},
                                           ReadingMoveCase{170, 0, 0}, ReadingMoveCase{170, 0, 0.5}),
                         [](const auto& info) {
                             const ReadingMoveCase& c = info.param;
                             return std::to_string(int(c.bpm)) +
                                    (c.introBars > 0 ? "Intro" + std::to_string(c.introBars) + "Bars"
                                                     : std::string(c.tapStart > 0 ? "TapsOffBeat" : "TapsOnBeat"));
                         });

// The same music at another input level (a line input, a microphone, a
// booth out) should give the same onset strength, up to its scale, and the
// same beats: a groove over a faint hiss (about -60 dBFS, as a real input
// has), played as written and some dB lower or higher. An open fault: the
// flux's log turns at a fixed level of the input, so as the level falls the
// quiet voices and the hiss cross from its log regime into its linear one,
// and the shape of the onset strength, and on real songs the beats, follow
// the level (by 1.3 to 11 times the mean in a frame here; these grooves'
// beats still agree, a real song's often do not). Whitening each band by its
// own peak memory put it right here but cost soft beats their share in the
// shuffles and a fast waltz of the tables.
struct LevelCase {
    PatternCase pattern;
    float gainDb;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.pattern.name << " at " << c.gainDb << " dB";
}

class InputLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(InputLevel, givesTheSameOnsetsAndBeats)
{
    const LevelCase& c = GetParam();
    const int rate = 44100;
    std::vector<float> asWritten = playBars(rate, c.pattern.bpm, 20.0, c.pattern.bar, c.pattern.beatsPerBar);
    std::mt19937 rng(9);
    std::normal_distribution<float> hiss(0.0f, 0.001f);
    for (float& x : asWritten)
        x += hiss(rng);
    std::vector<float> other = asWritten;
    const float scale = std::pow(10.0f, c.gainDb / 20.0f);
    for (float& x : other)
        x *= scale;

    // Onset strengths in units of their own mean, as the tracker reads them.
    auto onsets = [rate](const std::vector<float>& audio) {
        SpectralFlux flux;
        EXPECT_TRUE(flux.init(rate));
        std::vector<float> all, block(size_t(flux.framesPerBlock()));
        for (size_t at = 0; at + 1024 <= audio.size(); at += 1024) {
            flux.process(&audio[at], block.data());
            all.insert(all.end(), block.begin(), block.end());
        }
        double sum = 0.0;
        for (float x : all)
            sum += x;
        for (float& x : all)
            x = float(x / std::max(sum / double(all.size()), 1e-12));
        return all;
    };
    const std::vector<float> a = onsets(asWritten), b = onsets(other);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (size_t i = a.size() / 20; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    EXPECT_LT(worst, 0.1) << "largest difference of a frame's onset strength, in units of the mean";

    EnhancedTracker first, second;
    ASSERT_TRUE(first.init(rate));
    ASSERT_TRUE(second.init(rate));
    const std::vector<Beat> x = run(first, rate, asWritten), y = run(second, rate, other);
    // From the sixth second on, beat for beat within a frame.
    const double frameMs = 512.0 * 1000.0 / rate;
    std::vector<double> late;
    for (const Beat& beat : y)
        if (beat.ms >= 5000.0 - frameMs)
            late.push_back(beat.ms);
    int checked = 0;
    for (const Beat& beat : x) {
        if (beat.ms < 5000.0)
            continue;
        double nearest = 1e9;
        for (double t : late)
            nearest = std::min(nearest, std::fabs(t - beat.ms));
        EXPECT_LT(nearest, frameMs) << "beat at " << beat.ms << " ms";
        ++checked;
    }
    EXPECT_GT(checked, 15);
    EXPECT_NEAR(double(late.size()), double(checked), 1.0);
}

// Kick and snare, eighth hats, a bass on 1 and the "and" of 3, soft chords.
std::vector<Hit> bandGroove()
{
    std::vector<Hit> bar = backbeatWith(figureAt(kEighths, Voice::Hat, 0.08f));
    for (const Hit& h : {Hit{0, Voice::Bass, 0.3f}, Hit{2.5, Voice::Bass, 0.2f}, Hit{1, Voice::Chord, 0.05f},
                         Hit{3, Voice::Chord, 0.05f}, Hit{1.5, Voice::Chord, 0.03f}})
        bar.push_back(h);
    return bar;
}

INSTANTIATE_TEST_SUITE_P(DISABLED_OpenFaults, InputLevel,
                         ::testing::Values(LevelCase{{"bandGroove112", 112, bandGroove()}, -18.0f},
                                           LevelCase{{"bandGroove112", 112, bandGroove()}, 6.0f},
                                           LevelCase{{"kicksUnderOffBeatHats124", 124, kicksUnderOffBeatHats()}, -18.0f},
                                           LevelCase{{"waltzBassOnOne150", 150, waltzBassOnOne(), 3}, -18.0f}),
                         [](const auto& info) {
                             const float g = info.param.gainDb;
                             return info.param.pattern.name + (g < 0 ? "_minus" : "_plus") +
                                    std::to_string(int(std::fabs(g))) + "dB";
                         });

// Open faults, kept here so they are run by hand (--gtest_also_run_disabled_tests)
// and move up into the table above once the tracker gets them right. A
// slow backbeat under eighth hats is read at double tempo (84 as 168), as
// are the slow ballads among the grooves: its eighths repeat as evenly as
// the beat, and no count of notes tells its eighths from a fast beat's:
// taking the slower octave at about one note to a beat of the faster reading
// puts this case right and fast two-beat grooves (bluegrass, fast swing:
// about 1.2 notes a beat, the slower octave as strong in the comb) wrong. The
// pushed kicks settle on the off-beat at the right tempo from 92 to 104 BPM
// (at 120 for most of the run): over whole bars the beat's onsets outweigh the
// off-beat's by only a tenth, so the first checks, on a few beats, follow
// where in the bar they are taken (at 96 the phase goes onto the beat and back
// within a bar), and once settled the beat's lead stays under the 1.3x a
// rival needs. Fast waltzes with eighths are read at 2:3, two beats to the
// bar (160 as 107, 180 as 120, 190 as 127): the comb at the dotted quarter
// meets the bar's repeats twice to the beat's once, the prior favours 120
// (1.0 against 0.81 at 180), and neither the octave rule nor the note count
// reaches the beat from there (half of a 120 reading is past 190). The summed
// onsets repeat at the dotted quarter through products between voices (chord,
// then hat, then bass), and no one voice does: taking the 3:2 faster pulse
// when the bands' own correlations repeat there more puts the first five
// right, but on real songs the voices of a fast waltz repeat at the dotted
// quarter as well, and a rock song read at 2:3 for its first seconds was
// moved to its beat with the phase on the off-beat. With the chords on every
// eighth (softer off the beat) one voice repeats at every eighth, and the
// beats' accents, a few dB over the eighths between, are all that would tell
// it from 6/8.
INSTANTIATE_TEST_SUITE_P(DISABLED_OpenFaults, RhythmFigure,
                         ::testing::Values(PatternCase{"eighthHats84", 84,
                                                       backbeatWith(figureAt(kEighths, Voice::Hat, 0.3f))},
                                           PatternCase{"pushedKicks96", 96, pushedKicks()},
                                           PatternCase{"pushedKicks104", 104, pushedKicks()},
                                           PatternCase{"fastWaltzAndHats160", 160, fastWaltz(true, false, false), 3},
                                           PatternCase{"fastWaltzAndHats180", 180, fastWaltz(true, false, false), 3},
                                           PatternCase{"fastWaltzAndHats190", 190, fastWaltz(true, false, false), 3},
                                           PatternCase{"fastWaltzEighthHats160", 160, fastWaltz(false, true, false), 3},
                                           PatternCase{"fastWaltzKickEighthHats160", 160, fastWaltz(false, true, true), 3},
                                           PatternCase{"fastWaltzChordEighths180", 180,
                                                       fastWaltz(false, false, false, true), 3}),
                         [](const auto& info) { return info.param.name; });

} // namespace
