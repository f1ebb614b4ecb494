// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sync thread hands to each network output. SyncOutput decides when
// a beat leaves the program (the same rule as the MIDI output) and what goes
// with it; a target only turns that into its own protocol. Tests put a
// recording target in place of the real ones.
//
// Times are milliseconds of the program's clock, as doubles on the beat
// clock's timeline (see BeatClock.h).

#include <cstdint>
#include <string>

struct SyncBeat {
    double timeMs = 0.0;        // when the beat falls, on the program clock
    uint64_t count = 0;         // beats sent since sampling started, this one included
    float bpm = 0.0f;
    float tempoConfidence = 0.0f; // TDC
    float beatConfidence = 0.0f;  // TC
    float phaseConfidence = 0.0f; // SC
    bool confident = false;     // the beat clock is sure enough to lead others
    int beatsPerBar = 1;        // 1: no bars
    int beatInBar = 0;          // 1..beatsPerBar; 0 without bars
    uint64_t bar = 0;           // bars begun since sampling started, this one's included
};

class SyncTarget {
public:
    virtual ~SyncTarget() = default;
    // Once per poll of the sync thread, sampling or not.
    virtual void poll(double nowMs) { (void)nowMs; }
    virtual void beat(const SyncBeat& beat) = 0;
    // Every 20 ms while sampling: 0..1 through the current beat.
    virtual void phase(double nowMs, float phase) = 0;
    // A few words for the status line ("Link: 2 peers", an OSC error), or
    // nothing. Asked on the sync thread after every poll.
    virtual std::string status() { return {}; }
};
