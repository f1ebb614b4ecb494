// SPDX-License-Identifier: GPL-3.0-or-later
#include "stamp/BlockStamper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double kWrapMs = 4294967296.0; // the program clock's 32 bits
}

void BlockStamper::start(const Stream& stream)
{
    blockMs = 1000.0 * double(stream.blockFrames) / stream.sampleRate;
    onJack = stream.jackPeriodFrames > 0;
    jackLeadMs = onJack ? 1000.0 * double(stream.jackPeriodFrames) / stream.sampleRate : 0.0;
    reportedMs = stream.reportedInputLatencyMs;
    blocks = 0;
    windowFrom = 0;
    wrapMs = 0;
    lastArrivalMs = -1;
    captureMs = 0;
    lastStampMs = -std::numeric_limits<double>::infinity();
    lastEndMs = 0;
    latency.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    origin.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
    sourceUsed.store(int(Source::None), std::memory_order_relaxed);
}

uint32_t BlockStamper::stamp(const Call& call)
{
    // The program clock wraps after 49.7 days; the readings must not.
    if (lastArrivalMs >= 0 && call.arrivalMs + wrapMs < lastArrivalMs - kWrapMs / 2)
        wrapMs += kWrapMs;
    const double arrival = call.arrivalMs + wrapMs;
    lastArrivalMs = arrival;

    Source source = Source::Arrival;
    double end = arrival - reportedMs;
    if (onJack) {
        source = Source::JackCycle;
        end = arrival + jackLeadMs - call.captureLatencyMs - reportedMs;
    } else if (call.adcSec > 0 && call.streamNowSec >= call.adcSec) {
        source = Source::AdcTime;
        end = arrival - 1000.0 * (call.streamNowSec - call.adcSec) + blockMs;
    }

    if (call.overflow || call.captureLatencyMs != captureMs)
        windowFrom = blocks; // the count lost samples, or the audio comes by another path: earlier readings no longer fit
    captureMs = call.captureLatencyMs;
    const double countedEnd = double(blocks + 1) * blockMs;
    const size_t slot = size_t(blocks % kWindow);
    placements[slot] = end - countedEnd;
    arrivals[slot] = arrival - countedEnd;
    ++blocks;

    const size_t held = size_t(std::min<uint64_t>(blocks - windowFrom, kWindow));
    double placement = std::numeric_limits<double>::infinity();
    double earliest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < held; ++i) {
        const size_t s = size_t((blocks - 1 - i) % kWindow);
        placement = std::min(placement, placements[s]);
        earliest = std::min(earliest, arrivals[s]);
    }
    latency.store(earliest - placement, std::memory_order_relaxed);
    origin.store(placement, std::memory_order_relaxed);
    sourceUsed.store(int(source), std::memory_order_relaxed);

    lastEndMs = std::fmod(placement + countedEnd, kWrapMs);
    if (lastEndMs < 0)
        lastEndMs += kWrapMs;
    // The trackers take time as only ever going on: a placement moved back
    // (the input rerouted from a client to the interface) holds the stamps
    // where they were until the blocks catch up.
    const double stampMs = std::max(std::floor(placement + countedEnd), lastStampMs);
    lastStampMs = stampMs;
    double t = std::fmod(stampMs, kWrapMs);
    if (t < 0)
        t += kWrapMs;
    return uint32_t(uint64_t(t));
}
