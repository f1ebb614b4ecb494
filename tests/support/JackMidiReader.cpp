// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/JackMidiReader.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unistd.h>

namespace testsupport {

namespace {
// Reduces the steady clock to the range 0 up to 2^32 ms and keeps the fraction, so a reading of
// 4294967300.5 becomes 4.5.
double monotonicMs()
{
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return std::fmod(ms, 4294967296.0);
}
} // namespace

JackMidiReader::~JackMidiReader()
{
    close();
}

bool JackMidiReader::open()
{
    // A reader that is still open is shut down first, so no process callback can be writing the
    // logs while they are reassigned.
    close();
    eventLog.assign(capacity, Event{});
    cycleLog.assign(capacity, Cycle{});
    eventsHeld.store(0);
    cyclesHeld.store(0);
    const std::string name = "ritmolino-midi-reader-" + std::to_string(::getpid());
    client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!client) {
        lastError = "cannot open a JACK client";
        return false;
    }
    rate = double(jack_get_sample_rate(client));
    port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Both callbacks go in before activation, since JACK accepts them only on an inactive client.
    // The first step that fails skips the rest.
    if (!port || jack_set_process_callback(client, &JackMidiReader::process, this) != 0 ||
        jack_set_xrun_callback(client, &JackMidiReader::onXrun, this) != 0 || jack_activate(client) != 0) {
        lastError = "cannot set up the reader's port";
        close();
        return false;
    }
    return true;
}

void JackMidiReader::close()
{
    if (!client)
        return;
    // Deactivating ends the callbacks before the client goes away. The logs stay, so events() and
    // frameMs() still answer after closing.
    jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
    port = nullptr;
}

bool JackMidiReader::connectFrom(const std::string& source)
{
    return client && jack_connect(client, source.c_str(), jack_port_name(port)) == 0;
}

std::vector<JackMidiReader::Event> JackMidiReader::events() const
{
    // Pairs with the release store in process(): entries below this count are fully written, so
    // they can be copied while the callback goes on appending.
    const size_t n = eventsHeld.load(std::memory_order_acquire);
    return std::vector<Event>(eventLog.begin(), eventLog.begin() + long(n));
}

double JackMidiReader::frameMs(uint32_t frame) const
{
    const size_t n = cyclesHeld.load(std::memory_order_acquire);
    const uint32_t frames = period.load();
    for (size_t i = n; i-- > 0;) {
        const Cycle& c = cycleLog[i];
        // Unsigned subtraction handles the counter's wrap and rejects frames before the cycle,
        // whose difference becomes huge. With 256 frames at 48000 Hz, a cycle starting at
        // 4294967200 holds frame 50: the difference is 146, which adds about 3.04 ms.
        if (uint32_t(frame - c.frame) < frames)
            return c.ms + 1000.0 * double(frame - c.frame) / rate;
    }
    return NAN;
}

int JackMidiReader::process(uint32_t frames, void* arg)
{
    auto* self = static_cast<JackMidiReader*>(arg);
    const double now = monotonicMs();
    const uint32_t first = jack_last_frame_time(self->client);
    self->period.store(frames);
    const size_t c = self->cyclesHeld.load(std::memory_order_relaxed);
    // A full cycle log doesn't stop event logging; frames of later cycles then have no time in
    // frameMs().
    if (c < self->cycleLog.size()) {
        self->cycleLog[c] = {first, now};
        self->cyclesHeld.store(c + 1, std::memory_order_release);
    }
    void* buffer = jack_port_get_buffer(self->port, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e;
        const size_t at = self->eventsHeld.load(std::memory_order_relaxed);
        if (jack_midi_event_get(&e, buffer, i) != 0 || e.size == 0 || at >= self->eventLog.size())
            continue;
        Event& logged = self->eventLog[at];
        logged.frame = first + e.time;
        logged.bytes = {};
        // Longer messages are cut to three bytes, and shorter ones keep zeros in the remaining
        // places.
        std::copy_n(e.buffer, std::min<size_t>(e.size, 3), logged.bytes.begin());
        self->eventsHeld.store(at + 1, std::memory_order_release);
    }
    return 0;
}

std::vector<uint32_t> JackMidiReader::xrunFrames() const
{
    const size_t n = std::min<size_t>(xrunCount.load(std::memory_order_acquire), xrunLog.size());
    return std::vector<uint32_t>(xrunLog.begin(), xrunLog.begin() + long(n));
}

bool JackMidiReader::nearXrun(uint32_t frame, double beforeMs, double afterMs) const
{
    const size_t n = std::min<size_t>(xrunCount.load(std::memory_order_acquire), xrunLog.size());
    for (size_t i = 0; i < n; ++i) {
        // The signed difference puts the frame before or after the notice, even across a wrap. At
        // 48000 Hz, frame 1000 against a notice at 5800 gives -100 ms, outside the default 50 ms
        // before.
        const double ms = double(int32_t(frame - xrunLog[i])) * 1000.0 / rate;
        if (ms >= -beforeMs && ms <= afterMs)
            return true;
    }
    return false;
}

int JackMidiReader::onXrun(void* arg)
{
    auto* self = static_cast<JackMidiReader*>(arg);
    const unsigned at = self->xrunCount.load(std::memory_order_relaxed);
    // The count goes on past the log's end, so xruns() stays complete while readers of the log
    // clamp to its size.
    if (at < self->xrunLog.size())
        self->xrunLog[at] = jack_frame_time(self->client);
    self->xrunCount.store(at + 1, std::memory_order_release);
    return 0;
}

} // namespace testsupport
