// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/BlockRelay.h"

#include <algorithm>
#include <thread>

// Passes PortAudio's input to a wrapped callback in blocks of one fixed frame count.
// streamCallback records the call and checks whether the relay is shut, then relay() delivers the
// samples directly or regroups them in `pending`. Other threads read the atomics and use shut() to
// end delivery.
BlockRelay::BlockRelay(PaStreamCallback* blockCallback, void* userData, unsigned long frames)
    : callback(blockCallback)
    , callbackUserData(userData)
    , framesPerBuffer(frames)
    , pending(new float[frames]())
    , lastCallTicks(Clock::now().time_since_epoch().count())
{
    // Publishes the fields above to the audio thread, which acquires `ready`.
    ready.store(true, std::memory_order_release);
}

int BlockRelay::streamCallback(const void* input, void* output, unsigned long frameCount,
                               const PaStreamCallbackTimeInfo* timeInfo,
                               PaStreamCallbackFlags statusFlags, void* userData)
{
    auto* self = static_cast<BlockRelay*>(userData);
    self->callCount.fetch_add(1, std::memory_order_relaxed);
    self->lastCallTicks.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);

    // Announce the call before looking at `closed`; shut() sets `closed` before
    // looking at `inCallback`. With both sequentially consistent, either this
    // call sees the relay shut or shut() waits for this call to leave.
    self->inCallback.store(true);
    if (self->closed.load()) {
        self->inCallback.store(false);
        return paAbort;
    }
    int result = paContinue;
    // A null input skips the relay but still counts as a call and keeps the stream going.
    if (self->ready.load(std::memory_order_acquire) && input)
        result = self->relay(static_cast<const float*>(input), output, frameCount, timeInfo,
                             statusFlags);
    if (result != paContinue)
        self->finished.store(true);
    self->inCallback.store(false);
    return result;
}

int BlockRelay::relay(const float* input, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags)
{
    // The direct path needs an empty buffer, or new samples would overtake the older ones still
    // waiting in it.
    if (pendingFrames == 0 && frameCount == framesPerBuffer)
        return callback(input, output, frameCount, timeInfo, statusFlags, callbackUserData);

    while (frameCount > 0) {
        // Samples are mono, one float per frame. With blocks of 256 and 100 frames pending, a call
        // of 400 takes 156, delivers a block, then takes 244, which stay pending.
        const unsigned long take = std::min(frameCount, framesPerBuffer - pendingFrames);
        std::copy_n(input, take, pending.get() + pendingFrames);
        pendingFrames += take;
        input += take;
        frameCount -= take;
        if (pendingFrames == framesPerBuffer) {
            // Reset before the callback runs, so the early return below leaves no delivered frames
            // behind.
            pendingFrames = 0;
            const int result = callback(pending.get(), output, framesPerBuffer, timeInfo,
                                        statusFlags, callbackUserData);
            if (result != paContinue)
                return result;
        }
    }
    return paContinue;
}

BlockRelay::Clock::time_point BlockRelay::lastCall() const
{
    return Clock::time_point(Clock::duration(lastCallTicks.load(std::memory_order_relaxed)));
}

std::uint64_t BlockRelay::calls() const
{
    return callCount.load(std::memory_order_relaxed);
}

bool BlockRelay::finishedByCallback() const
{
    return finished.load();
}

// `closed` is never cleared, so the relay stays shut even after a timeout. On false the block
// callback may still be running, so its user data must stay alive.
bool BlockRelay::shut(std::chrono::milliseconds patience)
{
    closed.store(true);
    const auto deadline = Clock::now() + patience;
    while (inCallback.load()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
