// SPDX-License-Identifier: GPL-3.0-or-later
// The Link peer on Debian's header-only Link library. See LinkPeer.h.

#include "sync/LinkPeer.h"

#include <ableton/Link.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

struct LinkPeer::Impl {
    explicit Impl(const MillisecondClock& c, double bpm) : clock(c), link(bpm) {}

    const MillisecondClock& clock;
    ableton::Link link;

    // The program clock, unwrapped, and the offset Link - program in µs.
    bool started = false;
    uint32_t lastProgramMs = 0;
    int64_t programMs64 = 0;
    int64_t bucketMin = std::numeric_limits<int64_t>::max();
    int64_t previousMin = std::numeric_limits<int64_t>::max();
    int64_t bucketStartMs = 0;
    int64_t offsetUs = 0;
};

LinkPeer::LinkPeer(const MillisecondClock& clock, double initialBpm)
    : impl(std::make_unique<Impl>(clock, initialBpm))
{
    impl->link.enable(true);
    poll(clock.nowMs());
}

LinkPeer::~LinkPeer() { impl->link.enable(false); }

void LinkPeer::poll(double)
{
    Impl& m = *impl;
    // Program clock first: the Link reading then never comes before it.
    const uint32_t programMs = m.clock.nowMs();
    const int64_t linkUs = m.link.clock().micros().count();
    if (!m.started) {
        m.started = true;
        m.programMs64 = programMs;
        m.bucketStartMs = programMs;
    } else {
        m.programMs64 += int32_t(programMs - m.lastProgramMs);
    }
    m.lastProgramMs = programMs;

    const int64_t sample = linkUs - m.programMs64 * 1000;
    if (m.programMs64 - m.bucketStartMs >= 1000) {
        m.previousMin = m.bucketMin;
        m.bucketMin = std::numeric_limits<int64_t>::max();
        m.bucketStartMs = m.programMs64;
    }
    if (sample < m.bucketMin)
        m.bucketMin = sample;
    m.offsetUs = std::min(m.bucketMin, m.previousMin);
}

std::chrono::microseconds LinkPeer::toLinkTime(double programMs) const
{
    const Impl& m = *impl;
    constexpr double kWrap = 4294967296.0;
    double d = std::fmod(programMs - double(m.lastProgramMs), kWrap);
    if (d >= kWrap / 2)
        d -= kWrap;
    else if (d < -kWrap / 2)
        d += kWrap;
    const double us = double(m.programMs64) * 1000.0 + d * 1000.0 + double(m.offsetUs);
    return std::chrono::microseconds(std::llround(us));
}

void LinkPeer::beat(const SyncBeat& beat)
{
    // Only a confident clock moves the session; Link knows 20..999 BPM.
    if (!beat.confident || !(beat.bpm >= 20.0f && beat.bpm <= 999.0f))
        return;
    const auto at = toLinkTime(beat.timeMs);
    auto state = impl->link.captureAppSessionState();
    state.setTempo(double(beat.bpm), at);
    // The session's bar (its quantum) is ours: the beat value at our beat
    // is the nearest one that falls at its place in the bar.
    const double quantum = beat.beatInBar > 0 ? double(beat.beatsPerBar) : 1.0;
    const double now = state.beatAtTime(at, quantum);
    const double place = beat.beatInBar > 0 ? double(beat.beatInBar - 1) : 0.0;
    const double target = place + quantum * std::round((now - place) / quantum);
    state.forceBeatAtTime(target, at, quantum);
    impl->link.commitAppSessionState(state);
}

std::size_t LinkPeer::peers() const { return impl->link.numPeers(); }

std::string LinkPeer::status()
{
    const std::size_t n = peers();
    return "Link: " + std::to_string(n) + (n == 1 ? " peer" : " peers");
}
