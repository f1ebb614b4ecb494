// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How beats leave the program, as the user set it: shared by the MIDI output
// and the network sync, so every output follows the same beat. Written by the
// window, read by the output threads; each field is atomic on its own.

#include <atomic>

struct OutputTiming {
    // The offset's range either way (ms): the window offers no more, and the
    // outputs clamp to it.
    static constexpr int kOffsetLimitMs = 250;

    std::atomic<bool> predict{false}; // beats scheduled ahead from the clock, not on the tick after the flag
    std::atomic<int> offsetMs{0};     // added to every beat time; negative is earlier
    std::atomic<bool> midiClock{false};
};

// The program's one set.
OutputTiming& outputTiming();
