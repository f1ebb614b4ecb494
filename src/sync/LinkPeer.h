// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A peer of the local Link session. While the beat clock is confident it
// leads: at each beat it sets the session tempo and puts a whole session beat
// on that beat; while bars are counted the quantum is the beats per bar and
// the beat's place in our bar is its place in the session's, so loops
// launched on other peers start on our beat 1. Otherwise it stays in the session and changes
// nothing, so other peers keep their tempo.
//
// Link counts time in microseconds of its own clock (CLOCK_MONOTONIC_RAW on
// Linux); the program counts milliseconds of CLOCK_MONOTONIC, truncated. The
// two are tied together in one place, toLinkTime(): every poll reads both
// clocks, and the lowest difference seen over the last second is the offset
// (a truncated millisecond is never ahead of the true time, so the lowest
// reading is the one taken just after the millisecond turned). Renewing it
// every second follows the slow drift between the raw and the slewed clock.
//
// The Link library is header-only and heavy; it stays inside LinkPeer.cpp.

#include "platform/MillisecondClock.h"
#include "sync/SyncTarget.h"

#include <chrono>
#include <cstddef>
#include <memory>

class LinkPeer final : public SyncTarget {
public:
    explicit LinkPeer(const MillisecondClock& clock, double initialBpm = 120.0);
    ~LinkPeer() override;

    void poll(double nowMs) override;
    void beat(const SyncBeat& beat) override;
    void phase(double, float) override {}
    std::string status() override;

    std::size_t peers() const;
    // Link's clock time of a time on the program clock.
    std::chrono::microseconds toLinkTime(double programMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
