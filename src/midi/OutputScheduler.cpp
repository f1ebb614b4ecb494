// SPDX-License-Identifier: GPL-3.0-or-later
// The output scheduler's pass: beats taken from the snapshot, committed a
// few ms ahead with their note, controller and clocks stamped for the port;
// see OutputScheduler.h for the rules.
#include "midi/OutputScheduler.h"

#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"
#include "platform/RealtimePriority.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr uint32_t kTimingClock = 0xF8;
constexpr uint32_t kStart = 0xFA;
constexpr uint32_t kStop = 0xFC;
constexpr uint32_t kContinue = 0xFB;
constexpr uint32_t kSongPosition = 0xF2;
// Song position counts sixteenths (six clocks each) in 14 bits.
constexpr uint64_t kLastSongPosition = 16383;
constexpr int kClocksPerBeat = 24;
constexpr int kOffsetLimitMs = OutputTiming::kOffsetLimitMs;
static_assert(OutputScheduler::kHorizonMs == MidiOutput::kPortMidiLeadMs, "one lead through PortMidi");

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

void OutputScheduler::setBarNote(int note)
{
    barNote.store(note < 0 ? -1 : std::min(note, 127), std::memory_order_relaxed);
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
        RealtimePriority::raiseCurrentThread("output scheduler");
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
    // Beats the analysis counted before this run began are not ours to send.
    schedule.begin(analysis.snapshot(), clock.nowMs());
    lastStamp = schedule.nowRaw();
    beatAtMs = nowMs();
    predicting = false;
    offCount = 0;
    clockRunning = false;
    clocksInBeat = 0;
    beatSent.store(0, std::memory_order_release);
    running = true;
}

void OutputScheduler::endRun()
{
    std::lock_guard guard(lock);
    if (!running)
        return;
    schedule.update(analysis.snapshot(), clock.nowMs(), BeatSchedule::Mode::Predicted, offsetMs);
    flushNow();
    running = false;
}

void OutputScheduler::releasePort()
{
    std::lock_guard guard(lock);
    if (!running)
        return;
    schedule.update(analysis.snapshot(), clock.nowMs(), BeatSchedule::Mode::Predicted, offsetMs);
    flushNow();
}

void OutputScheduler::poll()
{
    std::lock_guard guard(lock);
    if (running)
        pollLocked();
}

uint32_t OutputScheduler::out(uint32_t message, uint32_t stamp, float subMs)
{
    if (difference(stamp, schedule.nowRaw()) < 0) {
        stamp = schedule.nowRaw();
        subMs = 0.0f;
    }
    port.sendAt(message, stamp, subMs);
    if (difference(stamp, lastStamp) > 0)
        lastStamp = stamp;
    return stamp;
}

uint32_t OutputScheduler::outAt(uint32_t message, double atMs)
{
    const uint32_t stamp = schedule.stampOf(atMs);
    return out(message, stamp, float(atMs - schedule.timeOf(stamp)));
}

uint32_t OutputScheduler::afterWritten() const
{
    return difference(lastStamp, schedule.nowRaw()) > 0 ? lastStamp : schedule.nowRaw();
}

void OutputScheduler::sendOffs(uint32_t stamp)
{
    for (int i = 0; i < offCount; ++i)
        out(offMessages[size_t(i)], stamp);
    offCount = 0;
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
    sendOffs(afterWritten());
    stopClock();
    predicting = false;
}

void OutputScheduler::pollLocked()
{
    const bool predict = timing.predict.load(std::memory_order_relaxed);
    const bool clockOn = timing.midiClock.load(std::memory_order_relaxed);
    offsetMs = std::clamp(timing.offsetMs.load(std::memory_order_relaxed), -kOffsetLimitMs, kOffsetLimitMs);
    schedule.update(analysis.snapshot(), clock.nowMs(), BeatSchedule::Mode::Predicted, offsetMs);

    if (!clockOn)
        stopClock();

    const double horizon = nowMs() + port.leadMs();
    // What belongs before the next beat goes first, so the beat finds it written.
    sendDue(horizon);
    while (const auto beat = schedule.takeDue(horizon)) {
        if (!(predict || clockOn))
            continue; // nothing to send: the beat still counts as gone
        commitBeat(*beat, std::max(beat->timeMs, nowMs()), predict, clockOn);
        sendDue(horizon);
    }
}

void OutputScheduler::commitBeat(const BeatSchedule::Beat& beat, double atMs, bool predict, bool clockOn)
{
    uint32_t stamp = schedule.stampOf(atMs);
    if (difference(stamp, schedule.nowRaw()) < 0)
        stamp = schedule.nowRaw();

    if (clockOn && clockRunning) {
        // Clocks the previous beat still owes go first, 1 ms apart.
        while (clocksInBeat < kClocksPerBeat) {
            lastClockStamp = out(kTimingClock, lastClockStamp + 1);
            ++clocksInBeat;
        }
        if (difference(stamp, lastClockStamp) <= 0)
            stamp = lastClockStamp + 1;
    }
    const double at = atMs + difference(stamp, schedule.stampOf(atMs));
    const float subMs = float(at - schedule.timeOf(stamp));

    sendOffs(stamp); // an earlier note still sounding ends first
    // With bars, Start waits for a beat 1 of a bar that has settled, so a
    // sequencer it starts plays in step: its bar is wherever Start put it.
    if (clockOn && (clockRunning || beat.beatInBar == 0 || (beat.beatInBar == 1 && schedule.barKnown()))) {
        if (!clockRunning) {
            out(kStart, stamp, subMs);
            songBeat = 0;
        } else {
            ++songBeat;
            if (beat.beatInBar == 1)
                keepSequencerInStep(stamp, subMs);
        }
        clockRunning = true;
        lastClockStamp = out(kTimingClock, stamp, subMs);
        lastClockMs = at;
        clocksInBeat = 1;
    }
    predicting = predict;
    if (predict) {
        const int channel = beatChannel.load(std::memory_order_relaxed);
        const int note = beatNote.load(std::memory_order_relaxed);
        out(noteOn(channel, note), stamp, subMs);
        out(controlChange(phaseChannel.load(std::memory_order_relaxed), phaseControl.load(std::memory_order_relaxed),
                          127),
            stamp, subMs);
        offMessages[0] = noteOff(channel, note);
        offCount = 1;
        // The bar note goes with beat 1, on the beat's channel, and ends with it.
        const int bar = barNote.load(std::memory_order_relaxed);
        if (bar >= 0 && beat.beatInBar == 1) {
            out(noteOn(channel, bar), stamp, subMs);
            offMessages[offCount++] = noteOff(channel, bar);
        }
        offAtMs = at + kNoteLengthMs;
        nextControllerMs = at + kControllerEveryMs;
        beatSent.store(beat.number, std::memory_order_release);
    }
    beatAtMs = at;
}

void OutputScheduler::keepSequencerInStep(uint32_t stamp, float subMs)
{
    const uint64_t length = uint64_t(schedule.beatsPerBar());
    if (length <= 1 || !schedule.barSettled())
        return;
    const uint64_t into = songBeat % length;
    if (into == 0)
        return;
    // To the nearer bar line (half a bar off: the next), within what a song
    // position can say: past that, a bar line as many whole bars back as fit.
    uint64_t target = 2 * into < length ? songBeat - into : songBeat + (length - into);
    target %= (kLastSongPosition / 4 / length) * length;
    const uint32_t sixteenths = uint32_t(target * 4);
    out(kStop, stamp, subMs);
    out(kSongPosition | (sixteenths & 0x7F) << 8 | (sixteenths >> 7 & 0x7F) << 16, stamp, subMs);
    out(kContinue, stamp, subMs);
    songBeat = target;
}

// Note offs, clocks and phase controllers due by the horizon, earliest first:
// the JACK port takes a stamped message only after those written before it,
// so one written out of order holds an earlier one back. (The note off goes
// at its nearest whole millisecond, 60 ms after the beat, where the beat's
// third clock falls too: written first, it held the clock up to half a
// millisecond whenever the clock fell due in the same pass.)
void OutputScheduler::sendDue(double horizon)
{
    for (;;) {
        const double offAt = offCount > 0 ? schedule.timeOf(schedule.stampOf(offAtMs)) : INFINITY;
        const double clockAt = nextClockMs(), controllerAt = nextControllerDue();
        const double first = std::min({offAt, clockAt, controllerAt});
        if (!(first <= horizon))
            return;
        if (offAt == first)
            sendOffs(schedule.stampOf(offAtMs));
        else if (clockAt == first)
            sendClock(clockAt);
        else
            sendController();
    }
}

double OutputScheduler::nextClockMs() const
{
    if (!clockRunning || clocksInBeat >= kClocksPerBeat)
        return INFINITY;
    // What is left, spread evenly up to the next beat as now known.
    const double at = lastClockMs + (nextBeatEstimate() - lastClockMs) / double(kClocksPerBeat + 1 - clocksInBeat);
    return std::max(at, lastClockMs);
}

void OutputScheduler::sendClock(double at)
{
    uint32_t stamp = schedule.stampOf(at);
    float subMs = float(at - schedule.timeOf(stamp));
    if (difference(stamp, lastClockStamp) < 1) {
        stamp = lastClockStamp + 1;
        subMs = 0.0f;
    }
    lastClockStamp = out(kTimingClock, stamp, subMs);
    lastClockMs = at;
    ++clocksInBeat;
}

double OutputScheduler::nextControllerDue() const
{
    return predicting && nextControllerMs < nextBeatEstimate() ? nextControllerMs : INFINITY;
}

void OutputScheduler::sendController()
{
    const double nextBeat = nextBeatEstimate();
    const double phase = 1.0 - (nextControllerMs - beatAtMs) / (nextBeat - beatAtMs);
    outAt(controlChange(phaseChannel.load(std::memory_order_relaxed), phaseControl.load(std::memory_order_relaxed),
                        phaseControllerValue(phase14(phase))),
          nextControllerMs);
    nextControllerMs += kControllerEveryMs;
}
