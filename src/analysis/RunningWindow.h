// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fixed-length ring of floats with a running sum, minimum and maximum.
// The front end keeps one per measured level; the level plot shows mean().
// The sum is updated by subtract-then-add and never recomputed, on purpose:
// that is the level meter's specified behaviour, drift included.
//
// Written by the audio thread, mean() read by the GUI thread: the sum is the
// one value that crosses, so it is atomic.

#include <atomic>
#include <memory>

class RunningWindow {
public:
    explicit RunningWindow(int length);

    void push(float x);
    float mean() const { return sum.load(std::memory_order_relaxed) / float(length); }

    const int length;
    int position = 0;
    float last = 0.0f;
    std::unique_ptr<float[]> items;
    std::atomic<float> sum{0.0f};
    float min = 0.0f;
    float max = 0.0f;
};
