// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The enhanced beat tracker: causal, block by block, from the audio alone.
//
// Onset strength comes from log-band spectral flux (SpectralFlux), tempo from
// a running autocorrelation with a harmonic comb and a tempo prior
// (TempoEstimator). The beat phase comes from a causal cumulative score in
// the manner of Ellis's dynamic-programming beat tracker (2007), run forward
// only: each frame's score is its own onset strength plus the best earlier
// score about one period back, weighted by a log-Gaussian on the interval, so
// a frame scores high when it continues a chain of strong, evenly spaced
// onsets.
//
// Beats are predicted: after every block the score is projected one period
// into the future (the same recursion with no new onsets), weighted by a
// Gaussian around one period after the last beat, and its peak is the next
// beat. A beat is announced in the block in which its predicted time falls,
// with that exact time, so the output never lags the music. At every beat
// the onset strength folded onto the last 32 beat positions heard in full
// (each candidate its own latest, so an earlier phase is not favoured for
// having its latest beat heard; recent ones weighing most) is compared with
// the same fold at every other phase; a phase (further from ours than the
// drift the prediction follows by itself, a tenth of a period)
// that clearly outweighs ours (1.3x) three beats running takes over, which is
// how a start on the off-beat gets corrected, and how a beat left a fifth of
// a period off by a passing tempo reading gets back on the grid at once
// rather than creeping onto it over bars. That fold counts the onsets of
// the low bands (kick, bass) beside the broadband strength, lightly, so a
// groove whose off-beat hats outweigh its kicks still beats on the kicks. Over the first eight beats the
// first phase rests on little evidence, so there a slight edge (1.1x) twice
// running is enough: most wrong starts are put right within two bars, before
// the beats count as locked, rather than many seconds later. Shuffles need one
// more rule: there the swung eighth, two thirds of a beat after the beat,
// often outweighs the beat itself, so a phase with a strong onset a third of a
// beat later and a weak one a third earlier is taken as the swung eighth and
// moved onto the beat (the beat is the onset after the long gap), and the
// swung eighth of our own beat never counts as a rival. The cumulative score
// keeps following the stronger swung eighth, so after that move the beat is
// predicted a third of a beat after the score's chain, not from it (it would
// be pulled back onto the swung eighth); and the swung eighth we moved off
// stays ours until its beat is clearly weaker than when we moved, or a beat
// near the share would be taken and given back every few bars. The phase
// check often names the same beat the swing move would go to, a third of a
// beat after ours: a vote of one test for that beat does not undo the
// other's, or the two, taking turns, would hold each other back for bars.
//
// It counts itself confident (to lead other devices) after a bar of steady
// beats: each a period after the last, with no rival phase gaining votes and
// the tempo's periodicity clear. When the tempo estimate moves to a new tempo
// (the music changed, see TempoEstimator), the phase is checked as at the
// start again: the evidence for it at the new tempo is as thin. When it moves
// to another reading of the same pulse (an octave, 3:2), a swing move's lead,
// a fraction of the old beat, is dropped. The phase is not checked afresh
// then: a 3:2 reading's beats fall on the beat and the off-beat of the new
// one in turn, and the fold at the new period, young, as often took the
// off-beat as put a wrong phase right.
//
// Manual operations: a tap goes into the onset strength as a strong onset,
// and three or more evenly spaced taps set tempo and phase outright; halve
// and double set a metrical factor that stays until changed; a nudge either
// way moves the beats by half a beat (the off-beat correction) and keeps
// them there; lock freezes the tempo, the phase keeps following.
//
// Threading: every call runs on the thread that calls process() (the
// pipeline queues the manual operations to it). process() does not allocate,
// lock, or do unbounded work; init() allocates everything and plans the FFT.
//
// Times: the 32-bit millisecond clock is read through differences (int32),
// onto a double timeline that keeps counting across its wrap after ~49.7
// days; outputs are on that timeline, which equals the clock until the wrap.

#include "analysis/SpectralFlux.h"
#include "analysis/TempoEstimator.h"
#include "analysis/TrackerOutputs.h"

#include <cstdint>
#include <vector>

class EnhancedTracker {
public:
    EnhancedTracker();
    ~EnhancedTracker();

    bool init(int sampleRate);
    void release();

    // One block of mono samples; samples that are not numbers count as
    // silence, those beyond full scale as full scale.
    bool process(const float* mono, uint32_t nowMs);
    void addOnset(uint32_t timeMs, float strength);
    void halveTempo();
    void doubleTempo();
    void nudgeEarlier();
    void nudgeLater();
    void setLocked(bool locked);

    const TrackerOutputs& outputs() const { return out; }

private:
    double frameToMs(double frame) const;
    double msToFrame(double ms) const;
    double timelineOf(uint32_t t) const { return timelineMs + double(int32_t(t - timelineLow)); }
    float scoreAt(long frame) const { return score[size_t(frame) & mask]; }
    void rebuildTransition(double period);
    void addFrame(float onset, float low);
    double predictNext(double period, bool checkPhase);
    void adoptTaps();
    void applyOperations();
    bool emitDueBeats(double nowTimeline);
    void publish(double nowTimeline);

    SpectralFlux flux;
    TempoEstimator tempo;
    std::vector<float> frames;    // one block's onset strengths
    std::vector<float> lowFrames; // and those of its low bands alone
    std::vector<float> low_;      // low bands' onset strength per frame, in units of its mean, same ring
    float lowSum = 0.0f;
    std::vector<float> mended; // a block mended to full scale
    int rate = 0;
    bool ready = false;

    // Frame clock: frame j ends at sample (j + 1) * hop; its onset lies
    // `latency` samples earlier.
    long framesDone = 0;
    uint64_t samplesDone = 0;
    double latency = 0.0;

    // Onset strength conditioning.
    float phaseMean = 0.0f, onsetSum = 0.0f, onsetSquares = 0.0f, phaseSum = 0.0f, meanWeight = 0.0f, meanDecay = 0.0f;
    float pendingTap = 0.0f;
    // Halve, double, nudges and tap tempo from the operations since the last
    // block, applied once the beats already due are announced.
    double pendingFactor = 1.0;
    bool pendingShift = false;
    bool tapsPending = false; // taps whose tempo is read then too
    float levelMean = 0.0f, levelDecay = 0.0f, blockOnset = 0.0f; // for the plot

    // Cumulative score, a power-of-two ring indexed by frame.
    std::vector<float> score;
    std::vector<float> strength_; // onset strength per frame, same ring
    size_t mask = 0;
    std::vector<float> transition; // log-Gaussian weight by interval (frames)
    int shortestStep = 0, longestStep = 0;
    double transitionPeriod = 0.0;
    std::vector<float> projected;

    // Beat schedule, in frames (fractional).
    bool haveBeat = false, haveNext = false;
    double lastBeat = 0.0, nextBeat = 0.0;
    int phaseVotes = 0;
    int swingVotes = 0;
    bool votesAtSwingBeat = false; // the phase votes are for the beat a swing move would go to
    // After a swing move: how far, as a fraction of a period, the cumulative
    // score's chain (the swung eighth) runs ahead of our beats.
    double swingLead = 0.0;
    int checkedBeats = 0; // phase checks since the start or a new tempo, up to kYoungBeats
    unsigned seenNewTempos = 0; // the tempo estimate's count of new tempos, as last seen
    int steadyBeats = 0;  // announced beats in a row that were steady, up to kConfidentBeats
    bool userMoved = false; // a nudge or tap moved the beats since the last announced one
    bool halfShift = false;      // nudged by half a beat
    double lastOutBeat = -1e18;  // last announced beat, frames
    double lastOutMs = 0.0;
    float beatStrengthMean = 0.0f;
    long evidenceFrames = 0;

    // Taps, timeline ms, newest last.
    static constexpr int kTaps = 8;
    double taps[kTaps] = {};
    int tapCount = 0;

    // Timeline of the 32-bit clock.
    double timelineMs = 0.0;
    uint32_t timelineLow = 0;
    bool clockStarted = false;

    TrackerOutputs out;
};
