// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/RunningWindow.h"

RunningWindow::RunningWindow(int length_) : length(length_), items(new float[length_]())
{
}

void RunningWindow::push(float x)
{
    last = x;
    // The slot at position holds the oldest value. Slots start at zero, so until the ring fills
    // mean() counts the missing values as 0.
    float s = sum.load(std::memory_order_relaxed) - items[position];
    s = s + x;
    sum.store(s, std::memory_order_relaxed);
    items[position] = x;
    if (++position == length)
        position = 0;

    // Starting from 0, an all-negative window gets a max of 0.
    float hi = 0.0f;
    for (int i = 0; i < length; ++i)
        if (items[i] > hi)
            hi = items[i];
    float lo = hi;
    for (int i = 0; i < length; ++i)
        if (items[i] < lo)
            lo = items[i];
    max = hi;
    min = lo;
}
