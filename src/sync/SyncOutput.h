// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network sync: a thread of its own that reads the analysis snapshot every
// few milliseconds and drives the Link peer and the OSC sender. It never runs
// on the audio thread and never waits on the window, so a slow network or a
// busy window cannot move a beat.
//
// The beat rule is the MIDI output's: with predicted beats off, a beat leaves
// when the snapshot's beat count moves on, stamped with the beat clock's last
// beat time; with predicted beats on, it leaves at the clock's beat time plus
// the user's offset, scheduled from the snapshot's last and next beat.
//
// Sampling is read from the snapshot itself: a block step within the last
// half second means the stream runs. A new run (or a beat count that went
// back) restarts the beat count sent over OSC.
//
// The window sets what is wanted (Link on/off, OSC target); the thread makes
// and drops the targets, so with both off no socket exists. Step() is the
// thread's body, public so tests can drive it on a simulated clock.

#include "analysis/AnalysisPipeline.h"
#include "midi/OutputTiming.h"
#include "sync/SyncTarget.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>


class SyncOutput {
public:
    // The beat clock leads the Link session only when its tempo confidence
    // (TDC: the histogram has settled on this tempo) and its phase confidence
    // (SC: the beats sit where the onsets are; above 0.5 the window's beat
    // trace turns green) both reach this. Not the beat confidence (TC): it
    // measures how much of the onset energy falls on the beat template and
    // stays between 0.33 and 0.45 on a steady, clean 100 BPM hi-hat track
    // that is locked (SC 0.63..1, TDC 0.78..0.92), so it would hand the
    // session back to the others on exactly the material that should lead.
    static constexpr float kLeadConfidence = 0.5f;
    static constexpr uint32_t kPhaseIntervalMs = 20;
    static constexpr uint32_t kSamplingTimeoutMs = 500;

    // Makes the real targets when asked to: Link peer and OSC sender. Tests
    // pass factories of their own.
    struct Factories {
        std::function<std::unique_ptr<SyncTarget>()> link;
        std::function<std::unique_ptr<SyncTarget>(const std::string& url)> osc;
    };

    SyncOutput(const AnalysisPipeline& pipeline, const OutputTiming& timing, const MillisecondClock& clock);
    SyncOutput(const AnalysisPipeline& pipeline, const OutputTiming& timing, const MillisecondClock& clock,
               Factories factories);
    ~SyncOutput();

    // From the window, at any time; applied by the next step.
    void setLinkEnabled(bool on);
    void setOscTarget(const std::string& url); // empty = off
    bool linkEnabled() const { return linkWanted.load(); }

    // The thread that calls step() every few milliseconds.
    void start();
    void stop();

    // One poll at the clock's current time.
    void step();

    // What the status line appends: empty with Link and OSC off and nothing
    // to report, otherwise " - Link: 2 peers" and/or a message.
    std::string statusText() const;

    // True when `url` is an OSC URL this program can send to (or empty).
    static bool validOscUrl(const std::string& url);

private:
    void applyWanted();
    void nudge(); // wakes the thread to apply a change at once
    void fire(const AnalysisSnapshot& s, double timeMs);
    float outputPhase(const AnalysisSnapshot& s, double nowMs) const;

    const AnalysisPipeline& pipeline;
    const OutputTiming& timing;
    const MillisecondClock& clock;
    Factories factories;

    // Wanted by the window.
    std::atomic<bool> linkWanted{false};
    mutable std::mutex wantedMutex;
    std::string oscWanted;
    std::atomic<bool> oscSet{false}; // a target is set; read by the idle thread
    std::atomic<uint64_t> oscWantedVersion{0}; // bumped under wantedMutex

    // Owned by the stepping thread.
    std::unique_ptr<SyncTarget> link;
    std::unique_ptr<SyncTarget> osc;
    uint64_t oscVersion = 0;
    bool sampling = false;
    uint32_t lastBlockMs = 0;
    uint32_t lastBlockSeenAt = 0;
    bool blockSeen = false;
    uint64_t lastBeats = 0;
    uint64_t sent = 0;
    double lastFiredMs = 0.0;
    bool firedAny = false;
    uint32_t nextPhaseMs = 0;
    std::string lastStatus; // what `status` was last set to

    mutable std::mutex statusMutex;
    std::string status;

    std::thread thread;
    std::mutex runMutex;
    std::condition_variable wake;
    bool running = false;
    bool woken = false;
};
