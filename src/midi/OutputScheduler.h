// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Beat notes and MIDI clock sent ahead of time, from a thread of their own.
//
// Design. The analysis publishes, after every block, the time of the clock's
// next beat and how many beats it has had (AnalysisSnapshot). That next beat
// is beat number `beats + 1`; the number, not the time, is what identifies a
// beat here. The scheduler's thread wakes every millisecond, reads the
// snapshot, and keeps the upcoming beats it has seen, each with the latest
// time the clock gave it. A beat is committed (written to PortMidi with its
// time stamp) once its time plus the user's offset is less than kHorizonMs
// away; from then on the clock may still move it (a pull, a nudge, a new
// tempo, halve or double), but it is never sent again, and the next number is
// the next beat. So there is exactly one note per clock beat: a beat seen
// late goes out at once, one found more than half a period late (a thread
// held up for that long) is dropped rather than sent out of time.
//
// The horizon is short against any beat period (a quarter of a second or
// more), so a committed beat is almost never moved afterwards, and long
// against the millisecond the thread sleeps, so a thread woken a little late
// still writes every message before its time. PortMidi and the ALSA sequencer
// then deliver each message at its stamp (MidiOutput).
//
// With a beat note go the phase controller at 127 and, a fixed time later,
// the note off; between beats the controller falls from 127 towards 0, each
// value computed for the time it is delivered. The note off keeps the channel
// and note of its note on, and whatever is still pending goes out at once,
// on the old port, when the run ends or the port changes.
//
// MIDI clock: the beat's own timing clock goes out with its note, and the 23
// between two beats are spread over the time to the next beat as known when
// each is written (the clock's next beat when it has one, else one period on).
// A tempo change or a moved beat therefore bends the remaining clocks of one
// beat, smoothly, and every 24th clock stays with a beat. Two clocks are never
// stamped less than 1 ms apart; should a beat come before all 23 went out, the
// rest are squeezed in 1 ms apart and the beat waits for them, so there are
// always 24 per beat. Start goes with the first beat of a run (or the first
// after the clock was switched on or the port changed), Stop when the run
// ends, the port changes or the clock is switched off.
//
// The window owns one scheduler, starts it with sampling and stops it with
// sampling. Without Predict the window's tick still sends the beat notes as
// it always did; the clock, when on, follows the scheduled beats regardless.
// Every state change happens under one lock, held by the thread for one
// pass and by the window for a start, stop or port change; the audio thread
// never comes here.

#include "analysis/AnalysisPipeline.h"
#include "midi/OutputTiming.h"
#include "platform/MillisecondClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class MidiOutput;

class OutputScheduler {
public:
    // How far ahead of its time a message is written; see above.
    static constexpr int kHorizonMs = 15;
    // The note off follows its note on after three ticks' worth, as the
    // window's tick does.
    static constexpr int kNoteLengthMs = 60;
    // Between beats the phase controller goes out at the tick's rate.
    static constexpr int kControllerEveryMs = 20;

    OutputScheduler(MidiOutput& port, const AnalysisPipeline& analysis, const OutputTiming& timing,
                    const MillisecondClock& clock);
    ~OutputScheduler();
    OutputScheduler(const OutputScheduler&) = delete;
    OutputScheduler& operator=(const OutputScheduler&) = delete;

    // Where the beat note and the phase controller go (channels 1..16); any
    // thread, any time. A pending note off keeps its own.
    void setBeatNote(int channel, int note);
    void setPhaseController(int channel, int controller);

    // A run with its thread: start() after the analysis was set up for the
    // run, stop() when sampling ends (pending note off and Stop leave at once).
    void start();
    void stop();
    // Before the port is closed or changes: the pending note off and, with a
    // clock running, Stop leave now on the old port; the next beat starts the
    // clock again.
    void releasePort();

    // The same run without a thread, for tests on a simulated clock: begin,
    // then poll() at each millisecond, then end.
    void beginRun();
    void poll();
    void endRun();

    // Number (in the analysis's count) of the latest beat note this run
    // committed; 0 before the first. The tick uses it never to send a beat
    // the scheduler already sent.
    uint64_t lastBeatSent() const { return beatSent.load(std::memory_order_acquire); }

private:
    struct Beat {
        uint64_t index = 0;
        double timeMs = 0.0; // the clock's beat time on the scheduler's timeline, without the offset
    };

    void pollLocked();
    void advanceTimeline(uint32_t nowRaw);
    void noteUpcoming(const AnalysisSnapshot& s);
    void commitBeat(const Beat& beat, double atMs, bool predict, bool clockOn);
    void sendClocks(double horizonMs);
    void sendControllers(double horizonMs);
    double nextBeatEstimate() const;
    void flushNow();
    // Stop for a running MIDI clock, after everything already written.
    void stopClock();
    // Now, or the latest stamp written if that is later.
    uint32_t afterWritten() const;
    // Writes a message for a time on the timeline, never before a message
    // already written; returns the stamp it was given.
    uint32_t out(uint32_t message, uint32_t stamp);
    uint32_t stampOf(double timeMs) const;

    MidiOutput& port;
    const AnalysisPipeline& analysis;
    const OutputTiming& timing;
    const MillisecondClock& clock;

    std::atomic<int> beatChannel{1}, beatNote{0}, phaseChannel{1}, phaseControl{0};
    std::atomic<uint64_t> beatSent{0};

    std::mutex lock;
    std::thread thread;
    std::atomic<bool> threadRunning{false};

    // Run state, under `lock`.
    bool running = false;
    uint32_t nowRaw = 0;    // the clock's value at the last pass
    int64_t nowMs = 0;      // the same on the scheduler's timeline, which does not wrap
    uint32_t lastStamp = 0; // the latest stamp written this run (its start before any)
    std::array<Beat, 4> upcoming{};
    int upcomingCount = 0;
    uint64_t committed = 0; // number of the latest beat committed (sent or dropped)
    double beatAtMs = 0.0;  // delivery time of the latest committed beat
    bool predicting = false; // the latest committed beat had a note
    double nextControllerMs = 0.0;
    bool offPending = false;
    uint32_t offMessage = 0;
    double offAtMs = 0.0;
    bool clockRunning = false;
    int clocksInBeat = 0;   // clocks written since the latest beat, its own included
    double lastClockMs = 0.0;
    uint32_t lastClockStamp = 0;
    double periodMs = 500.0; // the clock's latest period
    int offsetMs = 0;        // the user's offset, as of this pass
};
