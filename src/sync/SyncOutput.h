// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network sync: a thread of its own that reads the analysis snapshot every
// few milliseconds and drives the Link peer and the OSC sender. It never runs
// on the audio thread and never waits on the window, so a slow network or a
// busy window cannot move a beat.
//
// Which beat leaves when is the beat schedule's rule (BeatSchedule), as for
// the MIDI output: with predicted beats off, a beat leaves when the analysis
// counts it, stamped with the tracker's time for it; with predicted beats on,
// it leaves on the first poll at its predicted time plus the user's offset.
// Either way each beat leaves once and none before a tempo is found. The
// phase sent between beats runs from the latest beat sent to the next one
// the schedule expects, so it jumps exactly where the beats are.
//
// Sampling is read from the snapshot itself: a block step within the last
// half second means the stream runs. A new run (or a beat count that went
// back) restarts the beat count sent over OSC.
//
// The window sets what is wanted (Link on/off, OSC target); the thread makes
// and drops the targets, so with both off no socket exists. Step() is the
// thread's body, public so tests can drive it on a simulated clock.

#include "analysis/AnalysisPipeline.h"
#include "schedule/BeatSchedule.h"
#include "schedule/OutputTiming.h"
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
    // The beat leads the Link session only while the tracker says it is
    // confident (TrackerOutputs::confident).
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
    void fire(const AnalysisSnapshot& s, const BeatSchedule::Beat& beat);
    float outputPhase(const AnalysisSnapshot& s, bool predict) const;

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
    BeatSchedule schedule;
    uint64_t sent = 0;
    double lastFiredMs = 0.0; // on the schedule's timeline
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
