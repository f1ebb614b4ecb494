// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the bar starts: each announced beat's place in the bar (1..N) and a
// count of bars, from either beat tracker's beats.
//
// Counting is the whole job when nothing is estimated: the first beat of the
// run is beat 1, every N beats start a bar, and a press of "bar 1" (stamped
// with its own time, like a tap) makes the beat nearest to it beat 1 for the
// rest of the run.
//
// When estimating, the audio decides which beat of every N is the first,
// from cues that the literature finds strongest on bar lines: low onsets
// (kick drum and bass notes fall on beat 1 more than elsewhere; Goto 2001,
// Klapuri et al. 2006), harmonic change (chords change at the bar line; Goto
// 2001, Papadopoulos and Peeters 2011) and a change of the spectrum across
// the beat (a crash, a new part; Davies and Plumbley 2006). Each beat is
// scored as soon as the beat after it is heard: its low-onset peak, the rise
// of the low bands' level across it, the chroma change from the beat before
// to the beat after, and what enters the band spectrum in the beat after it
// over both beats before, each cue in units of its own recent mean size.
// The scores are averaged per place in the bar, each place decaying (over
// about eight bars) only when it is scored again, so all places compare as
// of their latest beat. Harmony is also heard over whole bars: once the bar
// after a beat is heard, the chroma change from the bar before it to the bar
// after it is averaged into its place the same way, in the beat chroma's
// units. Over single beats an arpeggio, a walking bass or a bass on the fifth
// at beat 3 changes the chroma on beat 3 as much as on beat 1; over whole
// bars passing notes average out, and only at the bar line do the two
// windows hold two different chords. The best place by both is beat 1, and
// the confidence is read from the same standing. So that a found bar stays
// put through fills and breaks, another place takes over only when it leads
// by a margin for two scored beats running; while the places hold fewer than
// three bars of scores, a lead is taken at once (one place is scored per
// beat, so a second beat of lead would mostly re-read the same few scores,
// and beat 1 as it stands rests on no more than its rival). A jump of the beat grid (the
// tracker moving to the other half-beat) devalues the evidence gathered on
// the old grid. A press overrides the estimate for the run.
//
// The meter, when asked to find it (initFindingMeter), is chosen among 3 and
// 4 beats per bar from the same beat scores: they are folded on both bar
// lengths at once, each fold keeping its own evidence and its own beat 1, and
// the fold whose best place stands out further from its other places is the
// meter. Beat-1 cues that recur every three beats spread evenly over the
// places of a fold of four and the other way round, so the wrong fold shows
// little contrast (Gouyon and Herrera 2003 tell duple from triple meter by
// the same recurrence of beat-level cues). Four is the start and the usual
// case; three takes over only when its contrast is two standard errors
// above zero and, each fold's contrast counted in its own errors, twice
// four's (the error from how the scores of each place scatter and how many
// there are, so a clear waltz is taken within a few bars and a few noisy
// bars of four are not; in the first bars a fold of four holds fewer scores
// per place and its best place stands out by chance further), on most beats
// of two bars, and four takes back over in the same way. Two is not offered: a bar of four folded on two
// shows beats 1 and 3 as one place, with contrast as clear as four's, and
// would halve the bar lines' precision on the commonest meter. The folds
// cost a few sums per beat and live in the tracker, so nothing allocates.
//
// The trade: scoring a beat after the fact costs nothing in timing, because
// only later beats are labelled from the evidence; a wrong estimate is put
// right at the next beat after the evidence turns, not retroactively. The
// beat tracker's own errors pass through: beats on the off-beat or at double
// or half the notated tempo give bars that cannot line up with the music's.
// A meter other than N is found only when asked to, and then only 3 or 4;
// without an estimate (the classic tracker) a found meter is counted as 4.
//
// One beat in, one label out: the caller feeds every beat it announces
// (times in ms on the block clock's timeline) after the block's audio, and
// reads the latest beat's place. Everything runs on the block thread; only
// init() allocates.

#include "analysis/BarFeatures.h"

#include <cstdint>

class BarTracker {
public:
    static constexpr int kMaxBeatsPerBar = 12;

    // beatsPerBar is clamped to 1..12; 1 means no bars (everything stays 0).
    // With `estimate` the audio is analysed to place beat 1; false when its
    // analysis cannot run at this rate. Allocates.
    bool init(int sampleRate, int beatsPerBar, bool estimate);
    // The same with the meter found from the audio among 3 and 4 beats per
    // bar (starting at 4); without `estimate`, 4 is counted. Allocates.
    bool initFindingMeter(int sampleRate, bool estimate);
    void release();

    // One block of mono samples, stamped with the block clock; only heard
    // when estimating.
    void process(const float* block, uint32_t nowMs);
    // A beat announced in the latest block, at beatMs.
    void beat(double beatMs);
    // "Bar 1" pressed at pressMs: the beat nearest to it becomes beat 1.
    void barOne(uint32_t pressMs);

    // The bar's length in force: the one asked for or the meter found so far.
    int beatsPerBar() const { return folds[active].beats; }
    // The latest beat's place in the bar, 1..N; 0 before the first beat or
    // without bars.
    int beatInBar() const { return position; }
    // The next beat's place under the estimate in force, 1..N (a change of
    // beat 1 decided at the latest beat shows here first); 0 as beatInBar().
    int nextBeatInBar() const;
    // Bars begun since the run started (1 from the first beat 1 on).
    uint64_t bars() const { return barCount; }
    // How clearly the estimate leads, 0..1; 1 after a press, 0 when counting.
    float confidence() const { return sure; }
    // Presses of bar 1 that set beat 1 this run.
    uint32_t presses() const { return pressCount; }

private:
    static constexpr int kRecent = 16; // beat times kept
    static constexpr int kMaxFolds = 2;
    // The evidence for beat 1 when bars have `beats` beats.
    struct Fold {
        int beats = 4;
        double decay = 1.0; // of a place's evidence from one of its beats to the next
        double evidence[kMaxBeatsPerBar] = {};
        double scored[kMaxBeatsPerBar] = {}; // decayed count of each place's scores
        double squares[kMaxBeatsPerBar] = {}; // decayed sum of each place's squared scores
        // The change of harmony from the bar before each beat to the bar
        // after it, per place, decayed alike.
        double barEvidence[kMaxBeatsPerBar] = {};
        double barScored[kMaxBeatsPerBar] = {};
        int first = 0;                       // beat index modulo beats that is beat 1
        int votes = 0;
        void reset(int length);
        void add(uint64_t j, double s);
        // Keeps this share of the evidence (the beat grid jumped).
        void devalue(double keeps);
        void addBar(uint64_t j, double change, double size);
        void decide();
        double mean(int place) const { return scored[place] > 0.0 ? evidence[place] / scored[place] : 0.0; }
        double barMean(int place) const
        {
            return barScored[place] > 0.0 ? barEvidence[place] / barScored[place] : 0.0;
        }
        double standing(int place) const;
        double contrast() const;
        double contrastError() const;
        float sureness() const;
    };

    bool start(int sampleRate, int beatsPerBar, bool estimate, bool findMeter);
    double timelineOf(uint32_t t) const { return timelineMs + double(int32_t(t - timelineLow)); }
    double sampleOf(double ms) const;
    double beatMs(uint64_t k) const { return recentMs[k % kRecent]; }
    bool score(uint64_t j, double& s);
    bool barChange(uint64_t j, int beats, double& change) const;
    void chooseMeter();
    // Beat k's place in the bar when beat `first` (modulo the bar) is beat 1.
    int placeOf(uint64_t k, int first) const;
    void label(int first);

    BarFeatures features;
    bool estimating = false;
    bool manual = false;

    double timelineMs = 0.0;
    uint32_t timelineLow = 0;
    bool clockStarted = false;

    double recentMs[kRecent] = {};
    uint64_t beatsSeen = 0; // the latest beat is beatsSeen - 1
    double periodMs = 0.0;
    int oddIntervals = 0;

    Fold folds[kMaxFolds];
    int foldCount = 1;
    int active = 0;     // the fold in force
    int meterVotes = 0; // scored beats on which the other fold's contrast led
    static constexpr int kCues = 4;
    double cueSize[kCues] = {}; // running mean of each cue's size
    double meanWeight = 0.0;    // the means' total weight, for their start from zero

    int position = 0;
    uint64_t barCount = 0;
    float sure = 0.0f;
    uint32_t pressCount = 0;
};
