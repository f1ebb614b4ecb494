// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One note onset on its way from its source (the front end or the tap button)
// to the tempo histogram and the beat clock.

#include <cstdint>

struct OnsetEvent {
    uint32_t time;  // milliseconds on the program's millisecond clock
    float strength; // excess over the adaptive threshold; 1.0 for a tap
};
