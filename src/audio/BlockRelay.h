// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sits between PortAudio and the capture's block callback, on the audio thread.
//
// - A block of exactly framesPerBuffer frames (the only size PortAudio delivers
//   for a fixed-size stream) is handed on untouched: PortAudio's own buffer.
// - Should a host ever deliver another size, the frames are collected in a
//   buffer allocated up front and handed on as full blocks, so a short block
//   is never read as a full one and no audio is dropped. An assembled block
//   carries the timing information of the call that completed it.
// - Every call stamps a heartbeat, so the GUI thread can tell a stream whose
//   callbacks have stopped.
// - shut() makes sure no further call reaches the block callback, even for a
//   stream that cannot be stopped through PortAudio any more (its server died)
//   and is therefore abandoned. An abandoned stream keeps a pointer to its
//   relay, so such a relay is leaked, never freed.
//
// The audio thread never allocates or blocks here.

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class BlockRelay {
public:
    using Clock = std::chrono::steady_clock;

    BlockRelay(PaStreamCallback* callback, void* callbackUserData, unsigned long framesPerBuffer);
    BlockRelay(const BlockRelay&) = delete;
    BlockRelay& operator=(const BlockRelay&) = delete;

    // PortAudio's stream callback; its user data is the relay.
    static int streamCallback(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo,
                              PaStreamCallbackFlags statusFlags, void* relay);

    // Time of the most recent call from PortAudio; the relay's creation time
    // before the first.
    Clock::time_point lastCall() const;
    // Number of calls from PortAudio so far.
    std::uint64_t calls() const;
    // True once the block callback asked to end the stream (returned non-zero),
    // so a stream that fell silent for that reason is not mistaken for a lost one.
    bool finishedByCallback() const;

    // From now on no call reaches the block callback. Waits, at most `patience`,
    // for a call in progress to leave it; false if one was still inside.
    bool shut(std::chrono::milliseconds patience);

private:
    int relay(const float* input, void* output, unsigned long frameCount,
              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags);

    PaStreamCallback* const callback;
    void* const callbackUserData;
    const unsigned long framesPerBuffer;
    // Touched only by the audio thread.
    const std::unique_ptr<float[]> pending;
    unsigned long pendingFrames = 0;

    std::atomic<bool> ready{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> callCount{0};
    std::atomic<Clock::rep> lastCallTicks;
};
