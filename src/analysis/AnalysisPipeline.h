// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-block analysis and what it shares with the rest of the program.
//
// One block step runs the chosen tracker with one time stamp: the classic
// chain (onset detector -> tempo histogram -> beat clock) or the enhanced
// tracker. After the step it publishes a snapshot of everything the outputs
// need, in one place, and raises the beat flag when a beat fell due.
//
// The audio thread never waits: the manual operations (tap, halve, double,
// nudge, lock, bar 1) from the window, a MIDI controller or OSC go through one
// lock-free queue of fixed size that any thread may push to, each stamped
// with its own time, and the next block step applies them in order before it
// analyses its block; a tap keeps the time of the key press (or the MIDI
// message, or the packet's arrival), not the time of the block. Readers take the snapshot through a sequence lock
// that never holds up its writer.
//
// The program has one static pipeline (analysis()), holding the one instance
// of each analyser. Tests and the offline tool build their own, on a clock of
// their own.

#include "analysis/BarTracker.h"
#include "analysis/BeatClock.h"
#include "analysis/EnhancedTracker.h"
#include "analysis/InputGain.h"
#include "analysis/OnsetDetector.h"
#include "analysis/TempoHistogram.h"
#include "analysis/TrackerOutputs.h"
#include "platform/MillisecondClock.h"
#include "platform/SeqLock.h"

#include <boost/lockfree/queue.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

// Everything the outputs read, as of the end of one block step.
struct AnalysisSnapshot {
    TrackerOutputs tracker;
    float onsetThreshold = 0.0f; // classic detector's adaptive threshold, in sample units
    float bandLoudest = 0.0f;    // the block's largest high-passed sample, after the gain
    float gainDb = 0.0f;         // the input gain applied to the block
    uint32_t lastOnsetMs = 0;    // the newest onset (or tap) of the run; 0 before the first
    uint32_t blockMs = 0;        // time stamp of the block that produced it
    uint64_t beats = 0;          // beats since the run started
    int beatsPerBar = 1;         // in force (found, when the run finds it); 1: no bars
};

class AnalysisPipeline {
public:
    // The classic chain is confident (TrackerOutputs::confident) when its
    // tempo confidence (TDC: the histogram has settled on this tempo) and its
    // phase confidence (SC: the beats sit where the onsets are; above 0.5 the
    // window's beat trace turns green) both reach this. Not the beat
    // confidence (TC): it measures how much of the onset energy falls on the
    // beat template and stays between 0.33 and 0.45 on a steady, clean 100 BPM
    // hi-hat track that is locked (SC 0.63..1, TDC 0.78..0.92).
    static constexpr float kClassicConfidence = 0.5f;
    static constexpr int kOperationsPerBlock = 8;
    static constexpr int kQueuedOperations = 64;

    explicit AnalysisPipeline(const MillisecondClock& clock);

    // The input gain in dB (clamped to -20..+40) and the automatic level; any
    // thread, at any time. The block step picks them up at its next block.
    void setGainDb(float db) { gain.setGainDb(db); }
    void setAutoGain(bool on) { gain.setAuto(on); }

    // Which tracker the next run uses; only while no stream runs.
    void setTracker(TrackerKind kind) { kind_ = kind; }
    TrackerKind tracker() const { return kind_; }
    // Beats per bar of the next run, 1..12 (1: no bars); only while no
    // stream runs. The enhanced run also estimates where the bar starts.
    void setBeatsPerBar(int beats) { beatsPerBar_ = std::clamp(beats, 1, BarTracker::kMaxBeatsPerBar); }
    int beatsPerBar() const { return beatsPerBar_; }
    // With it on, the next run finds its own beats per bar instead, 3 or 4
    // (starting at 4; the classic run, which hears no bars, counts 4), and
    // the snapshot's beatsPerBar says the one in force; only while no stream
    // runs. Off by default; the beats per bar set above wait meanwhile.
    void setFindMeter(bool on) { findMeter_ = on; }
    bool findsMeter() const { return findMeter_; }

    // Prepares a run; only while no stream runs. Non-zero when the analysis
    // cannot hear anything at this rate (its filter or tracker failed to set up).
    int initAnalysis(int sampleRate);
    // The audio block callback's body: 1024 mono samples, stamped with the clock.
    int analyseBlock(const float* samples);
    // The same with the block's own stamp: the time of its last sample on the
    // clock, as the capture measured it.
    int analyseBlock(const float* samples, uint32_t stampMs);
    // The block step after the front end: histogram, clock, beat flag. The
    // offline tool runs it alone when it feeds onsets instead of audio.
    void stepAfterFrontEnd(uint32_t nowMs);
    // Releases the front end; only after the stream has stopped.
    void release();

    // An onset straight into the classic histogram, from the thread that runs
    // the block steps (the offline tool's onset lists).
    void feedOnset(uint32_t timeMs, float strength);

    // Manual operations, from any thread, at any time. Queued
    // and applied at the start of the next block step, at most
    // kOperationsPerBlock of them, so that a burst cannot stretch one block:
    // each tap is a correlation over the clock's onsets. The rest wait for the
    // following blocks, keeping their own time stamps. False when the queue is
    // full.
    bool tap(); // an onset of strength 1 at the current time
    bool tapAt(uint32_t timeMs) { return addOnset(timeMs, 1.0f); } // a tap stamped where it was made
    bool addOnset(uint32_t timeMs, float strength);
    bool halveTempo();
    bool doubleTempo();
    bool nudgeEarlier();
    bool nudgeLater();
    bool setLocked(bool locked);
    bool barOne(); // the beat nearest the current time becomes beat 1
    bool barOneAt(uint32_t timeMs); // the same, for a press stamped where it was made

    // Takes and clears the beat flag in one atomic exchange.
    bool takeBeat() { return beatFlag.exchange(false, std::memory_order_acq_rel); }
    // The latest published snapshot; any thread.
    AnalysisSnapshot snapshot() const { return published.load(); }
    // The one place outputs leave the analysis: the block step publishes
    // through it, and tests publish scripted values through it.
    void publish(const AnalysisSnapshot& s, bool beat);

    const MillisecondClock& clock;
    BeatClock beatClock;
    TempoHistogram histogram;
    OnsetDetector onsetDetector;
    EnhancedTracker enhanced;

private:
    struct Command {
        enum class Kind : uint8_t { Onset, Halve, Double, NudgeEarlier, NudgeLater, Lock, Unlock, BarOne } kind;
        uint32_t timeMs;
        float strength;
    };

    bool enqueue(Command c) { return commands.push(c); }
    void applyCommands();

    void apply(const Command& c);
    void publishClassic(uint32_t nowMs, bool beat);
    void publishEnhanced(uint32_t nowMs, bool beat);
    void placeInBar(TrackerOutputs& t, bool beat);

    // The level in front of both trackers. With 0 dB and no automatic level
    // the block goes to them untouched; otherwise through `gained`.
    InputGain gain;
    std::array<float, Analysis::kBlockSize> gained{};

    // Each beat's place in the bar, after either tracker.
    BarTracker bars;
    int beatsPerBar_ = 4;
    bool findMeter_ = false;

    TrackerKind kind_ = TrackerKind::Classic;
    TrackerKind running_ = TrackerKind::Classic; // the kind the current run was set up for
    // Several producers (window, MIDI input, OSC listener), one consumer (the
    // block step); fixed capacity, so no push ever allocates.
    boost::lockfree::queue<Command, boost::lockfree::capacity<kQueuedOperations>> commands;
    SeqLock<AnalysisSnapshot> published;
    std::atomic<bool> beatFlag{false};
    uint64_t beatCount = 0;
    bool onsetSeen = false;
    uint32_t lastOnsetMs = 0;
};

// The program's one pipeline, on the process-wide clock.
AnalysisPipeline& analysis();
int initAnalysis(int sampleRate);
int analyseBlock(const float* samples);
