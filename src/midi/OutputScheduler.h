// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Beat notes and MIDI clock sent ahead of time, from a thread of their own.
//
// Design. Which beat goes out when is the beat schedule's rule
// (BeatSchedule, in its predicted reading): beats are numbered by the
// analysis's count, follow the tracker until they go out, and go out once.
// The scheduler's thread wakes every millisecond, hands the schedule the
// latest snapshot, and commits (writes to PortMidi with its time stamp) each
// beat the schedule hands out within kHorizonMs of its time plus the user's
// offset. A beat seen late goes out at once; one found more than half a
// period late (a thread held up for that long) is dropped rather than sent
// out of time. Nothing goes out before the tracker has found a tempo.
//
// The horizon is the port's lead (kHorizonMs through PortMidi, a period and a
// few ms through the JACK MIDI port, whose messages must be queued before
// their cycle starts). It is short against any beat period (a quarter of a second or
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
// Times keep their fraction of a millisecond on the way to the port: PortMidi
// stamps whole milliseconds, but the JACK MIDI port writes at a frame, so
// its clocks do not wander by the millisecond's rounding. Clocks, controllers
// and note offs are written in the order of their times, since the JACK port
// takes a stamped message only after those written before it.
// A tempo change or a moved beat therefore bends the remaining clocks of one
// beat, smoothly, and every 24th clock stays with a beat. Two clocks are never
// stamped less than 1 ms apart; should a beat come before all 23 went out, the
// rest are squeezed in 1 ms apart and the beat waits for them, so there are
// always 24 per beat. Start goes with the first beat of a run (or the first
// after the clock was switched on or the port changed), Stop when the run
// ends, the port changes or the clock is switched off. While bars are counted
// the clock starts on a beat 1 once two bars were counted in order (no clocks
// before it), so a sequencer started by it starts in step with a bar that no
// longer moves; with a bar note, beat 1 also sends that note. Should beat 1
// move after Start (the estimate settles elsewhere, a press of Bar 1, a beat
// dropped or a meter found), the sequencer, which counts its bars from
// Start, would stay out of step for the rest of the run: at the first beat 1
// once the new bar has run two bars in order (after a press, the next beat
// 1), Stop, a Song Position Pointer to the sequencer's nearest bar line and
// Continue go out just before the beat's clock, so the sequencer plays that
// bar line's beat on our beat 1.
//
// The window owns one scheduler, starts it with sampling and stops it with
// sampling. Without Predict the window's tick still sends the beat notes as
// it always did; the clock, when on, follows the scheduled beats regardless.
// Every state change happens under one lock, held by the thread for one
// pass and by the window for a start, stop or port change; the audio thread
// never comes here.

#include "analysis/AnalysisPipeline.h"
#include "schedule/BeatSchedule.h"
#include "schedule/OutputTiming.h"
#include "platform/MillisecondClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class MidiOutput;

class OutputScheduler {
public:
    // How far ahead of its time a message is written through PortMidi; see
    // above. Each pass reads the port's own lead (MidiOutput::leadMs()), which
    // is this through PortMidi and a period and a little through JACK.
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
    // A second note on every beat 1, on the beat note's channel, while bars
    // are counted; -1 (the default) for none.
    void setBarNote(int note);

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
    void pollLocked();
    void commitBeat(const BeatSchedule::Beat& beat, double atMs, bool predict, bool clockOn);
    // At a beat 1: a sequencer whose bar is out of step is moved to its
    // nearest bar line (Stop, Song Position, Continue) before the beat's clock.
    void keepSequencerInStep(uint32_t stamp, float subMs);
    void sendDue(double horizonMs);
    double nextClockMs() const;       // infinite when no clock is owed
    double nextControllerDue() const; // infinite when none is due before the next beat
    void sendClock(double atMs);
    void sendController();
    double nextBeatEstimate() const { return schedule.nextBeatAfter(beatAtMs); }
    double nowMs() const { return double(schedule.nowMs()); }
    void flushNow();
    void sendOffs(uint32_t stamp);
    // Stop for a running MIDI clock, after everything already written.
    void stopClock();
    // Now, or the latest stamp written if that is later.
    uint32_t afterWritten() const;
    // Writes a message at a stamp, never before a message already written;
    // returns the stamp it was given.
    uint32_t out(uint32_t message, uint32_t stamp, float subMs = 0.0f);
    // The same at a time on the timeline, kept to the fraction of a
    // millisecond for a port that can place it so.
    uint32_t outAt(uint32_t message, double atMs);

    MidiOutput& port;
    const AnalysisPipeline& analysis;
    const OutputTiming& timing;
    const MillisecondClock& clock;

    std::atomic<int> beatChannel{1}, beatNote{0}, phaseChannel{1}, phaseControl{0}, barNote{-1};
    std::atomic<uint64_t> beatSent{0};

    std::mutex lock;
    std::thread thread;
    std::atomic<bool> threadRunning{false};

    // Run state, under `lock`.
    bool running = false;
    BeatSchedule schedule;   // the run's beats and the timeline they are on
    uint32_t lastStamp = 0; // the latest stamp written this run (its start before any)
    double beatAtMs = 0.0;  // delivery time of the latest committed beat
    bool predicting = false; // the latest committed beat had a note
    double nextControllerMs = 0.0;
    std::array<uint32_t, 2> offMessages{}; // the beat note's off, and the bar note's
    int offCount = 0;                      // how many of them are pending
    double offAtMs = 0.0;
    bool clockRunning = false;
    int clocksInBeat = 0;   // clocks written since the latest beat, its own included
    uint64_t songBeat = 0;  // a sequencer's place on our clock: beats since Start (or its Song Position)
    double lastClockMs = 0.0;
    uint32_t lastClockStamp = 0;
    int offsetMs = 0;        // the user's offset, as of this pass
};
