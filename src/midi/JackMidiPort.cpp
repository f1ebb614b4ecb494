// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK MIDI output's client, its queues and its process cycle; see
// JackMidiPort.h.
#include "midi/JackMidiPort.h"

#include "platform/MillisecondClock.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr double kWrapMs = 4294967296.0; // the program clock's 32 bits
// The longest close() waits for queued messages to be taken: the scheduler
// queues at most a period and a few ms ahead, so this only bounds a server
// that stopped running its cycles.
constexpr double kDrainLimitMs = 200.0;

// The bytes of a short message; 0 for what is not one (a data byte, SysEx).
std::size_t messageLength(uint8_t status)
{
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

} // namespace

bool JackMidiPort::open()
{
    close();
    lastError.clear();
    jack_status_t status{};
    client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client) {
        lastError = (status & JackServerFailed) ? "no JACK server running" : "cannot open a JACK client";
        return false;
    }
    port = jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port) {
        lastError = "cannot register the port " + std::string(kPortName);
        jack_client_close(client);
        client = nullptr;
        return false;
    }
    // Everything the process callback reads is set before it first runs.
    sampleRate = double(jack_get_sample_rate(client));
    periodFrames.store(jack_get_buffer_size(client), std::memory_order_relaxed);
    immediate.reset();
    timed.reset();
    pushed = 0;
    taken.store(0, std::memory_order_relaxed);
    lastDueMs = systemClock().nowMs();
    stamperFrames = 0;
    seenXruns = 0;
    xruns.store(0, std::memory_order_relaxed);
    gone.store(false, std::memory_order_release);

    jack_on_shutdown(client, &JackMidiPort::onShutdown, this);
    if (jack_set_xrun_callback(client, &JackMidiPort::onXrun, this) != 0 ||
        jack_set_process_callback(client, &JackMidiPort::process, this) != 0 || jack_activate(client) != 0) {
        lastError = "cannot start the JACK client";
        jack_client_close(client);
        client = nullptr;
        port = nullptr;
        return false;
    }
    return true;
}

void JackMidiPort::close()
{
    if (!client)
        return;
    if (!serverGone() && pushed > 0) {
        // Whatever is queued leaves in the cycle that holds its due time; the
        // wait ends when the last one was taken and its cycle has run.
        const double period = periodMs();
        const double nowMs = double(systemClock().nowMs());
        const double aheadMs = std::max(0.0, double(int32_t(lastDueMs - uint32_t(nowMs))));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double, std::milli>(std::min(kDrainLimitMs, aheadMs + 2 * period));
        while (taken.load(std::memory_order_acquire) != pushed && !serverGone() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(period + 1.0));
    }
    jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
    port = nullptr;
    periodFrames.store(0, std::memory_order_relaxed);
}

double JackMidiPort::periodMs() const
{
    const uint32_t frames = periodFrames.load(std::memory_order_relaxed);
    return client && sampleRate > 0 ? 1000.0 * double(frames) / sampleRate : 0.0;
}

bool JackMidiPort::writeNow(uint32_t message, uint32_t nowMs)
{
    return push(immediate, message, nowMs, 0.0f);
}

bool JackMidiPort::writeAt(uint32_t message, uint32_t dueMs, float subMs)
{
    return push(timed, message, dueMs, std::isfinite(subMs) ? std::clamp(subMs, -1.0f, 1.0f) : 0.0f);
}

bool JackMidiPort::push(Queue& queue, uint32_t message, uint32_t dueMs, float subMs)
{
    if (!client || !queue.push(Event{message, dueMs, subMs}))
        return false;
    ++pushed;
    if (int32_t(dueMs - lastDueMs) > 0)
        lastDueMs = dueMs;
    return true;
}

int JackMidiPort::process(uint32_t frames, void* self)
{
    static_cast<JackMidiPort*>(self)->runCycle(frames);
    return 0;
}

void JackMidiPort::onShutdown(void* self)
{
    static_cast<JackMidiPort*>(self)->gone.store(true, std::memory_order_release);
}

int JackMidiPort::onXrun(void* self)
{
    static_cast<JackMidiPort*>(self)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void JackMidiPort::runCycle(uint32_t frames)
{
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    if (frames == 0)
        return;

    // The cycle as the capture would stamp it: one block of the period that
    // arrives now, placed anew after the server lost time.
    if (frames != stamperFrames) {
        stamper.start(BlockStamper::Stream{sampleRate, frames, 0, frames});
        stamperFrames = frames;
        periodFrames.store(frames, std::memory_order_relaxed);
    }
    BlockStamper::Call call;
    call.arrivalMs = systemClock().preciseMs();
    const unsigned xrunsNow = xruns.load(std::memory_order_relaxed);
    call.overflow = xrunsNow != seenXruns;
    seenXruns = xrunsNow;
    stamper.stamp(call);

    const double cycleMs = 1000.0 * double(frames) / sampleRate;
    double start = stamper.endMs() - cycleMs;
    if (start < 0)
        start += kWrapMs;
    const uint32_t startWhole = uint32_t(std::floor(start));
    const double startFraction = start - std::floor(start);
    const auto offsetMs = [&](const Event& event) { return double(int32_t(event.dueMs - startWhole)) + double(event.subMs) - startFraction;
    };

    uint32_t lastFrame = 0;
    for (;;) {
        // The earlier of the two queues' fronts.
        Queue* from = nullptr;
        double offset = 0;
        if (immediate.read_available() > 0) {
            from = &immediate;
            offset = offsetMs(immediate.front());
        }
        if (timed.read_available() > 0) {
            const double timedOffset = offsetMs(timed.front());
            if (!from || timedOffset < offset) {
                from = &timed;
                offset = timedOffset;
            }
        }
        if (!from || offset >= cycleMs)
            break; // nothing, or nothing due in this cycle
        const Event event = from->front();
        const double exact = std::floor(offset * sampleRate / 1000.0 + 0.5);
        const uint32_t frame = std::max(lastFrame, uint32_t(std::clamp(exact, 0.0, double(frames - 1))));
        const jack_midi_data_t bytes[3] = {jack_midi_data_t(event.message & 0xFF),
                                           jack_midi_data_t((event.message >> 8) & 0x7F),
                                           jack_midi_data_t((event.message >> 16) & 0x7F)};
        const std::size_t length = messageLength(bytes[0]);
        if (length > 0) {
            if (jack_midi_event_write(buffer, frame, bytes, length) != 0)
                break; // the cycle's buffer is full: the rest waits for the next
            lastFrame = frame;
        }
        from->pop();
        taken.fetch_add(1, std::memory_order_release);
    }
}
