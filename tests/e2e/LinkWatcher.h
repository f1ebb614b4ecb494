// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second Link peer inside the test process that watches the session as
// other software on the network would: every whole beat of the session's
// timeline, placed on the steady clock (the clock of the MIDI double's log
// and of JackPlayer), with the session tempo at that moment and its phase at
// the watcher's quantum (1 unless given: every beat has phase 0).
// The crossing times come from the timeline itself, not from when this
// thread happened to wake, so a busy machine does not blur them.

#include "E2eProgram.h"

#include <ableton/Link.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace e2e {

class LinkWatcher {
public:
    struct Crossing {
        double atMs;
        double tempo;
        double phase; // whole beats into the watcher's quantum
    };
    explicit LinkWatcher(double quantum = 1.0) : quantum(quantum), link(90.0)
    {
        link.enable(true);
        thread = std::thread([this] { watch(); });
    }
    ~LinkWatcher()
    {
        stopping = true;
        thread.join();
    }
    std::size_t peers() const { return link.numPeers(); }
    double tempo() const { return link.captureAppSessionState().tempo(); }
    std::vector<Crossing> crossings()
    {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    void watch()
    {
        double lastBeat = -1e300;
        while (!stopping) {
            // Link's clock against the steady clock, read side by side.
            const double steady = monotonicMs(std::chrono::steady_clock::now());
            const auto now = link.clock().micros();
            const auto state = link.captureAppSessionState();
            const double beat = std::floor(state.beatAtTime(now, quantum));
            if (beat != lastBeat) {
                // A watcher held up for more than a beat (a busy machine) still
                // records every crossing it passed, each where the session has it.
                const double from = beat > lastBeat && beat - lastBeat <= 16 ? lastBeat + 1 : beat;
                std::lock_guard lock(mutex);
                for (double b = from; b <= beat; ++b) {
                    const double atUs = double(state.timeAtBeat(b, quantum).count());
                    const double phase = std::round(state.phaseAtTime(state.timeAtBeat(b, quantum), quantum));
                    seen.push_back({steady + (atUs - double(now.count())) / 1000.0, state.tempo(),
                                    std::fmod(phase, quantum)});
                }
                lastBeat = beat;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    const double quantum;
    ableton::Link link;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex mutex;
    std::vector<Crossing> seen;
};

} // namespace e2e
