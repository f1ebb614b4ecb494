// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one millisecond clock of the program: unsigned 32-bit milliseconds that
// wrap after about 49.7 days, like the system timer the analysis was designed
// around. The block step, the beat clock and the tap button all read it.
// The program uses the monotonic clock; tests and the offline tool substitute
// a simulated one so that runs are reproducible.

#include <atomic>
#include <cstdint>

class MillisecondClock {
public:
    virtual ~MillisecondClock() = default;
    virtual uint32_t nowMs() const = 0;
    // The same clock with its fraction of a millisecond, for stamps that must
    // not carry the truncation's jitter; wraps with nowMs().
    virtual double preciseMs() const { return double(nowMs()); }
};

// Milliseconds of CLOCK_MONOTONIC (time since boot), truncated to 32 bits.
class MonotonicClock final : public MillisecondClock {
public:
    uint32_t nowMs() const override;
    double preciseMs() const override;
};

// A clock that only moves when told; safe to set from one thread while
// another reads it.
class SimulatedClock final : public MillisecondClock {
public:
    explicit SimulatedClock(uint32_t startMs = 0) : ms(startMs) {}
    uint32_t nowMs() const override { return ms.load(std::memory_order_relaxed); }
    void set(uint32_t t) { ms.store(t, std::memory_order_relaxed); }
    void advance(uint32_t dt) { ms.fetch_add(dt, std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> ms;
};

// The process-wide clock: the monotonic clock unless a test installs another.
const MillisecondClock& systemClock();
void setSystemClock(const MillisecondClock* clock); // nullptr restores the monotonic clock
