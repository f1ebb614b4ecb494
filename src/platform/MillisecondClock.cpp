// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MillisecondClock.h"

#include <time.h>

uint32_t MonotonicClock::nowMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms); // wraps like the 32-bit system timer
}

double MonotonicClock::preciseMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole part and fraction come from one reading, so they cannot straddle a millisecond: 5 s
    // and 250700000 ns give 5250 + 0.7.
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return double(uint32_t(ms)) + double(ts.tv_nsec % 1000000) / 1e6;
}

namespace {
const MonotonicClock monotonic;
std::atomic<const MillisecondClock*> current{&monotonic};
}

const MillisecondClock& systemClock()
{
    return *current.load(std::memory_order_acquire);
}

// Keeps only the pointer, so the clock must outlive its use, including through references
// systemClock() returned before a later switch.
void setSystemClock(const MillisecondClock* clock)
{
    current.store(clock ? clock : &monotonic, std::memory_order_release);
}
