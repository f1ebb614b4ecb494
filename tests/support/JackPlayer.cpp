// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/JackPlayer.h"

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

JackPlayer::~JackPlayer()
{
    // Ends the callbacks before the members they use are destroyed.
    close();
}

bool JackPlayer::open()
{
    close();
    const std::string name = "ritmolino-player-" + std::to_string(::getpid());
    jack_status_t status{};
    client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client) {
        lastError = "cannot open a JACK client (status " + std::to_string(int(status)) + ")";
        return false;
    }
    port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // A missing port ends the chain at once, and activation comes last because process() may run
    // from then on and needs the port.
    if (!port || jack_set_process_callback(client, &JackPlayer::process, this) != 0 ||
        jack_set_xrun_callback(client, &JackPlayer::onXrun, this) != 0 || jack_activate(client) != 0) {
        lastError = "cannot set up the player's port";
        close();
        return false;
    }
    return true;
}

void JackPlayer::close()
{
    if (!client)
        return;
    jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
    port = nullptr;
}

int JackPlayer::process(unsigned frames, void* arg)
{
    auto* self = static_cast<JackPlayer*>(arg);
    auto* out = static_cast<float*>(jack_port_get_buffer(self->port, frames));
    size_t written = 0;
    // Counted whether or not anything is playing, because play() waits on this number before it
    // hands over samples.
    self->cyclesRun.fetch_add(1, std::memory_order_release);
    // Acquire makes the source, length, position and cleared cycle log that play() wrote before
    // its release store visible here.
    if (self->playing.load(std::memory_order_acquire)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (self->position == 0)
            self->startNs.store(now, std::memory_order_relaxed);
        const size_t n = self->cycleCount.load(std::memory_order_relaxed);
        // If the server's period shrinks during playback the log can fill up; samples still play,
        // but further cycles go unrecorded.
        if (n < self->cycles.size()) {
            self->cycles[n] = {self->position, now, jack_last_frame_time(self->client)};
            self->cycleCount.store(n + 1, std::memory_order_release);
        }
        // The last cycle may be partial: 1000 samples in periods of 256 go out as 256, 256, 256
        // and 232, and the fill below silences the remaining 24 frames.
        written = std::min<size_t>(frames, self->sourceLength - self->position);
        std::copy_n(self->source + self->position, written, out);
        self->position += written;
        // Cleared only after the last copy, so once play() sees it the caller's samples are no
        // longer read.
        if (self->position == self->sourceLength)
            self->playing.store(false, std::memory_order_release);
    }
    std::fill(out + written, out + frames, 0.0f);
    return 0;
}

int JackPlayer::onXrun(void* arg)
{
    static_cast<JackPlayer*>(arg)->xrunCount.fetch_add(1);
    return 0;
}

bool JackPlayer::play(const std::vector<float>& samples, const std::string& destination,
                      std::chrono::milliseconds timeout)
{
    if (!client) {
        lastError = "the player is not open";
        return false;
    }
    const std::string own = jack_port_name(port);
    if (jack_connect(client, own.c_str(), destination.c_str()) != 0) {
        lastError = "cannot connect " + own + " to " + destination;
        return false;
    }
    // A connection takes effect at the start of a cycle: one already under
    // way would play the first samples into a port that leads nowhere.
    const unsigned ranBefore = cyclesRun.load(std::memory_order_acquire);
    const auto connectDeadline = std::chrono::steady_clock::now() + timeout;
    // Two cycles are needed because the first increment may come from one already running when the
    // connection was made. The unsigned difference stays right if the counter wraps.
    while (cyclesRun.load(std::memory_order_acquire) - ranBefore < 2) {
        if (std::chrono::steady_clock::now() >= connectDeadline) {
            lastError = "the server ran no cycle after connecting";
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Only the pointer is kept, so the vector must outlive playback; play() ensures this by
    // blocking until the end or closing the client.
    source = samples.data();
    sourceLength = samples.size();
    position = 0;
    const size_t period = std::max<size_t>(1, jack_get_buffer_size(client));
    // Room for a partial last cycle and one spare: 1000 samples at a period of 256 give 5 entries,
    // of which 4 are used.
    cycles.assign(samples.size() / period + 2, Cycle{});
    cycleCount.store(0);
    sampleRate = double(jack_get_sample_rate(client));
    startNs.store(0);
    // Publishes everything set above to the process thread. With no samples it stays false, so the
    // wait below ends at once and no cycle is recorded.
    playing.store(!samples.empty(), std::memory_order_release);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (playing.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            lastError = "playing did not finish in time";
            close();  // the process thread must not go on reading `samples`
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Let the last played period through the server before disconnecting.
    std::this_thread::sleep_for(100ms);
    jack_disconnect(client, own.c_str(), destination.c_str());
    return true;
}

const JackPlayer::Cycle* JackPlayer::cycleOf(size_t index) const
{
    const size_t n = cycleCount.load(std::memory_order_acquire);
    if (n == 0)
        return nullptr;
    const auto end = cycles.begin() + long(n);
    // Positions ascend, so this finds the first cycle starting after the index, and the step back
    // gives the one holding it. With cycles at 0, 256 and 512, index 300 finds 512 and returns
    // 256. An index past the end gets the last cycle.
    auto at = std::upper_bound(cycles.begin(), end, index,
                               [](size_t i, const Cycle& c) { return i < c.position; });
    if (at != cycles.begin())
        --at;
    return &*at;
}

double JackPlayer::playedAtMs(size_t index) const
{
    const Cycle* at = cycleOf(index);
    if (!at)
        return NAN;
    // Index 300 in a cycle starting at 256 lies 44 samples in, which at 48000 Hz adds about 0.92
    // ms to the cycle's time.
    return double(at->ns) / 1e6 + (double(index) - double(at->position)) * 1000.0 / sampleRate;
}

uint32_t JackPlayer::playedAtFrame(size_t index) const
{
    const Cycle* at = cycleOf(index);
    // The same offset in whole frames, added in 32 bits so that it wraps as JACK's counter does.
    return at ? at->frame + uint32_t(index - at->position) : 0;
}

} // namespace testsupport
