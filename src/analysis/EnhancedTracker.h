// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The enhanced tracker: an alternative to the classic onset detector, tempo
// histogram and beat clock, chosen by the user. Same blocks in, the same
// outputs out.

#include "analysis/TrackerOutputs.h"

#include <cstdint>

class EnhancedTracker {
public:
    EnhancedTracker();
    ~EnhancedTracker();

    // Allocates everything; false when it cannot run at that rate.
    bool init(int sampleRate);
    void release();
    // One 1024-sample mono block stamped nowMs. True when a beat falls in this
    // block; outputs().lastBeatMs is then its time. Never allocates or locks.
    bool process(const float* mono, uint32_t nowMs);

    void addOnset(uint32_t timeMs, float strength); // a tap
    void halveTempo();
    void doubleTempo();
    void nudgeEarlier();
    void nudgeLater();
    void setLocked(bool locked);

    const TrackerOutputs& outputs() const { return out; }

private:
    TrackerOutputs out;
};
