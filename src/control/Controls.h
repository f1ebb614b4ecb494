// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a hands-free control (a MIDI pad or pedal, an OSC message) can do, as
// one small interface with two owners: the window, which turns Sample and
// Lock into presses of its own buttons so that what it shows stays true, and
// the headless runner, which has no buttons. The tempo operations go on to the
// analysis's queue of manual operations in both; nothing here touches an
// analyser.
//
// Every call may come from any thread (the MIDI input's, the OSC listener's)
// and must return at once: implementations queue, never wait.

#include <cstdint>

class Controls {
public:
    virtual ~Controls() = default;

    // A tap made at `timeMs` on the program's millisecond clock (the time of
    // the MIDI message or the packet's arrival, not the time it is handled).
    virtual void tap(uint32_t timeMs) = 0;
    virtual void halveTempo() = 0;
    virtual void doubleTempo() = 0;
    virtual void nudgeEarlier() = 0;
    virtual void nudgeLater() = 0;
    // The beat nearest `timeMs` becomes beat 1 of the bar (with bars on).
    virtual void barOne(uint32_t timeMs) = 0;

    virtual void setLocked(bool locked) = 0;
    virtual void toggleLocked() = 0;
    virtual void setSampling(bool sampling) = 0;
    virtual void toggleSampling() = 0;
};
