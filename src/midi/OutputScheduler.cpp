// SPDX-License-Identifier: GPL-3.0-or-later
// The output scheduler's pass: beats taken from the snapshot, committed a
// few ms ahead with their note, controller and clocks stamped for the port;
// see OutputScheduler.h for the rules.
#include "midi/OutputScheduler.h"

#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr uint32_t kTimingClock = 0xF8;
constexpr uint32_t kStart = 0xFA;
constexpr uint32_t kStop = 0xFC;
constexpr int kClocksPerBeat = 24;
constexpr int kOffsetLimitMs = OutputTiming::kOffsetLimitMs;

// a - b for two stamps of the wrapping 32-bit clock.
int32_t difference(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b);
}

// The phase in 14 bits, truncated toward zero like the tick's; out-of-range
// values end at the nearer end.
int phase14(double phase)
{
    if (!(phase > 0.0))
        return 0;
    if (phase >= 1.0)
        return 16384;
    return static_cast<int>(phase * 16384.0);
}

} // namespace

OutputScheduler::OutputScheduler(MidiOutput& port_, const AnalysisPipeline& analysis_, const OutputTiming& timing_,
                                 const MillisecondClock& clock_)
    : port(port_), analysis(analysis_), timing(timing_), clock(clock_)
{
}

OutputScheduler::~OutputScheduler()
{
    stop();
}

void OutputScheduler::setBeatNote(int channel, int note)
{
    beatChannel.store(std::clamp(channel, 1, 16), std::memory_order_relaxed);
    beatNote.store(std::clamp(note, 0, 127), std::memory_order_relaxed);
}

void OutputScheduler::setPhaseController(int channel, int controller)
{
    phaseChannel.store(std::clamp(channel, 1, 16), std::memory_order_relaxed);
    phaseControl.store(std::clamp(controller, 0, 127), std::memory_order_relaxed);
}

void OutputScheduler::start()
{
    stop();
    beginRun();
    threadRunning.store(true, std::memory_order_release);
    thread = std::thread([this] {
        while (threadRunning.load(std::memory_order_acquire)) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void OutputScheduler::stop()
{
    if (thread.joinable()) {
        threadRunning.store(false, std::memory_order_release);
        thread.join();
    }
    endRun();
}

void OutputScheduler::beginRun()
{
    std::lock_guard guard(lock);
    nowRaw = clock.nowMs();
    nowMs = nowRaw;
    lastStamp = nowRaw;
    upcomingCount = 0;
    // Beats the analysis counted before this run began are not ours to send.
    committed = analysis.snapshot().beats;
    predicting = false;
    offPending = false;
    clockRunning = false;
    clocksInBeat = 0;
    periodMs = 500.0;
    beatSent.store(0, std::memory_order_release);
    running = true;
}

void OutputScheduler::endRun()
{
    std::lock_guard guard(lock);
    if (!running)
        return;
    advanceTimeline(clock.nowMs());
    flushNow();
    running = false;
    upcomingCount = 0;
}

void OutputScheduler::releasePort()
{
    std::lock_guard guard(lock);
    if (!running)
        return;
    advanceTimeline(clock.nowMs());
    flushNow();
}

void OutputScheduler::poll()
{
    std::lock_guard guard(lock);
    if (running)
        pollLocked();
}

void OutputScheduler::advanceTimeline(uint32_t raw)
{
    nowMs += difference(raw, nowRaw);
    nowRaw = raw;
}

uint32_t OutputScheduler::stampOf(double timeMs) const
{
    return nowRaw + static_cast<uint32_t>(std::llround(timeMs) - nowMs);
}

uint32_t OutputScheduler::out(uint32_t message, uint32_t stamp)
{
    if (difference(stamp, nowRaw) < 0)
        stamp = nowRaw;
    port.sendAt(message, stamp);
    if (difference(stamp, lastStamp) > 0)
        lastStamp = stamp;
    return stamp;
}

uint32_t OutputScheduler::afterWritten() const
{
    return difference(lastStamp, nowRaw) > 0 ? lastStamp : nowRaw;
}

void OutputScheduler::stopClock()
{
    if (!clockRunning)
        return;
    out(kStop, afterWritten());
    clockRunning = false;
    clocksInBeat = 0;
}

void OutputScheduler::flushNow()
{
    // Never ahead of what is already on its way: a Stop before the last
    // clock, or a note off before its note on, would be wrong.
    if (offPending) {
        out(offMessage, afterWritten());
        offPending = false;
    }
    stopClock();
    predicting = false;
}

void OutputScheduler::noteUpcoming(const AnalysisSnapshot& s)
{
    const TrackerOutputs& t = s.tracker;
    if (!(t.periodMs > 0.0) || !(t.nextBeatMs > 0.0))
        return;
    periodMs = t.periodMs;
    const uint64_t index = s.beats + 1;
    if (index <= committed)
        return;
    // The tracker's timeline equals the 32-bit clock until it wraps; take the
    // beat relative to its block, whose raw time both share.
    constexpr double kWrap = 4294967296.0;
    const double blockOnTracker = double(s.blockMs) + std::round((t.nextBeatMs - double(s.blockMs)) / kWrap) * kWrap;
    const double blockHere = double(nowMs + difference(s.blockMs, nowRaw));
    const double timeMs = blockHere + (t.nextBeatMs - blockOnTracker);

    for (int i = 0; i < upcomingCount; ++i)
        if (upcoming[i].index == index) {
            upcoming[i].timeMs = timeMs; // moved before it was sent: follow it
            return;
        }
    if (upcomingCount == int(upcoming.size())) {
        std::move(upcoming.begin() + 1, upcoming.end(), upcoming.begin());
        --upcomingCount;
    }
    upcoming[upcomingCount++] = Beat{index, timeMs};
}

double OutputScheduler::nextBeatEstimate() const
{
    if (upcomingCount > 0)
        return upcoming[0].timeMs + offsetMs;
    return beatAtMs + periodMs;
}

void OutputScheduler::pollLocked()
{
    advanceTimeline(clock.nowMs());
    const AnalysisSnapshot s = analysis.snapshot();
    const bool predict = timing.predict.load(std::memory_order_relaxed);
    const bool clockOn = timing.midiClock.load(std::memory_order_relaxed);
    offsetMs = std::clamp(timing.offsetMs.load(std::memory_order_relaxed), -kOffsetLimitMs, kOffsetLimitMs);

    if (!clockOn)
        stopClock();
    noteUpcoming(s);

    const double horizon = double(nowMs + kHorizonMs);
    if (offPending && offAtMs <= horizon) {
        out(offMessage, stampOf(offAtMs));
        offPending = false;
    }
    // What belongs before the next beat goes first, so the beat finds it written.
    sendClocks(horizon);
    sendControllers(horizon);
    while (upcomingCount > 0) {
        const Beat beat = upcoming[0];
        const double target = beat.timeMs + offsetMs;
        if (target > horizon)
            break;
        std::move(upcoming.begin() + 1, upcoming.begin() + upcomingCount, upcoming.begin());
        --upcomingCount;
        if (target < double(nowMs) - periodMs / 2 || !(predict || clockOn)) {
            committed = beat.index; // far too late (or nothing to send): never out of time
            continue;
        }
        commitBeat(beat, std::max(target, double(nowMs)), predict, clockOn);
        sendClocks(horizon);
        sendControllers(horizon);
    }
}

void OutputScheduler::commitBeat(const Beat& beat, double atMs, bool predict, bool clockOn)
{
    committed = beat.index;
    uint32_t stamp = stampOf(atMs);
    if (difference(stamp, nowRaw) < 0)
        stamp = nowRaw;

    if (clockOn && clockRunning) {
        // Clocks the previous beat still owes go first, 1 ms apart.
        while (clocksInBeat < kClocksPerBeat) {
            lastClockStamp = out(kTimingClock, lastClockStamp + 1);
            ++clocksInBeat;
        }
        if (difference(stamp, lastClockStamp) <= 0)
            stamp = lastClockStamp + 1;
    }
    const double at = atMs + difference(stamp, stampOf(atMs));

    if (offPending) { // an earlier note still sounding ends first
        out(offMessage, stamp);
        offPending = false;
    }
    if (clockOn) {
        if (!clockRunning)
            out(kStart, stamp);
        clockRunning = true;
        lastClockStamp = out(kTimingClock, stamp);
        lastClockMs = at;
        clocksInBeat = 1;
    }
    predicting = predict;
    if (predict) {
        const int channel = beatChannel.load(std::memory_order_relaxed);
        const int note = beatNote.load(std::memory_order_relaxed);
        out(noteOn(channel, note), stamp);
        out(controlChange(phaseChannel.load(std::memory_order_relaxed), phaseControl.load(std::memory_order_relaxed),
                          127),
            stamp);
        offPending = true;
        offMessage = noteOff(channel, note);
        offAtMs = at + kNoteLengthMs;
        nextControllerMs = at + kControllerEveryMs;
        beatSent.store(beat.index, std::memory_order_release);
    }
    beatAtMs = at;
}

void OutputScheduler::sendClocks(double horizon)
{
    if (!clockRunning)
        return;
    while (clocksInBeat < kClocksPerBeat) {
        // Spread what is left evenly up to the next beat as now known.
        const double nextBeat = nextBeatEstimate();
        double at = lastClockMs + (nextBeat - lastClockMs) / double(kClocksPerBeat + 1 - clocksInBeat);
        at = std::max(at, lastClockMs);
        if (at > horizon)
            return;
        uint32_t stamp = stampOf(at);
        if (difference(stamp, lastClockStamp) < 1)
            stamp = lastClockStamp + 1;
        lastClockStamp = out(kTimingClock, stamp);
        lastClockMs = at;
        ++clocksInBeat;
    }
}

void OutputScheduler::sendControllers(double horizon)
{
    if (!predicting)
        return;
    const double nextBeat = nextBeatEstimate();
    const int channel = phaseChannel.load(std::memory_order_relaxed);
    const int controller = phaseControl.load(std::memory_order_relaxed);
    while (nextControllerMs <= horizon && nextControllerMs < nextBeat) {
        const double phase = 1.0 - (nextControllerMs - beatAtMs) / (nextBeat - beatAtMs);
        out(controlChange(channel, controller, phaseControllerValue(phase14(phase))),
            stampOf(nextControllerMs));
        nextControllerMs += kControllerEveryMs;
    }
}
