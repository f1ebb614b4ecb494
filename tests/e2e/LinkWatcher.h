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
    // A crossing is a beat of the session's timeline, at or before now, more
    // than half a beat after the last one recorded, placed where the session
    // has it when first seen. Times, not the beat count, decide: the program
    // moves the session's bar phase by whole beats (renumbering them) and
    // places each beat after it came (a moment into the past), and neither
    // may lose or double a crossing.
    void watch()
    {
        double lastAt = -1e300;
        while (!stopping) {
            // Link's clock against the steady clock, read side by side.
            const double steady = monotonicMs(std::chrono::steady_clock::now());
            const auto now = link.clock().micros();
            const auto state = link.captureAppSessionState();
            const double period = 60000.0 / state.tempo();
            const auto steadyOf = [&](double beat) {
                return steady + (double(state.timeAtBeat(beat, quantum).count()) - double(now.count())) / 1000.0;
            };
            // A watcher held up for more than a beat (a busy machine) also
            // records the crossings it passed.
            std::vector<Crossing> passed;
            for (double b = std::floor(state.beatAtTime(now, quantum));
                 passed.size() < 16 && steadyOf(b) > lastAt + period / 2; --b)
                passed.insert(passed.begin(),
                              Crossing{steadyOf(b), state.tempo(), std::fmod(std::fmod(b, quantum) + quantum, quantum)});
            if (!passed.empty()) {
                lastAt = passed.back().atMs;
                std::lock_guard lock(mutex);
                seen.insert(seen.end(), passed.begin(), passed.end());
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
