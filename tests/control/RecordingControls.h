// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Controls that writes down every call as a word ("tap@1234" for a tap at
// 1234 ms), for the tests of the hands-free inputs; any thread.

#include "control/Controls.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingControls final : public Controls {
public:
    void tap(uint32_t t) override { note("tap@" + std::to_string(t)); }
    void halveTempo() override { note("halve"); }
    void doubleTempo() override { note("double"); }
    void nudgeEarlier() override { note("earlier"); }
    void nudgeLater() override { note("later"); }
    void barOne(uint32_t t) override { note("bar one@" + std::to_string(t)); }
    void setLocked(bool on) override { note(on ? "lock on" : "lock off"); }
    void toggleLocked() override { note("lock toggle"); }
    void setSampling(bool on) override { note(on ? "sample on" : "sample off"); }
    void toggleSampling() override { note("sample toggle"); }

    std::vector<std::string> calls()
    {
        std::lock_guard guard(mutex);
        return seen;
    }
    // The calls once there are `count` of them (5 s at most).
    std::vector<std::string> waitFor(size_t count)
    {
        for (int i = 0; i < 1000 && calls().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return calls();
    }

private:
    void note(const std::string& s)
    {
        std::lock_guard guard(mutex);
        seen.push_back(s);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};
