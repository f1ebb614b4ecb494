// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The promises about time that a user of the program sees, in one place, each
// with the bound the tests hold it to and why that bound holds on a loaded
// two-core machine (the test suite runs with ctest -j2 beside other builds).
//
// Every other wait in the tests is a hang guard: generous (kHangGuard), passing
// as soon as the awaited event happens, and only there so that a lost event
// fails the test instead of hanging it. Checks of live output count and order
// events rather than time them. Durations that are worth watching but promise
// nothing are reported (reportDuration) and not bounded.
//
// Measured on the development machine (2 cores) while other builds kept
// both cores busy (load average 11-13), whole suite with ctest -j2, printed by
// reportDuration, two rounds:
//   loss reported: killed server 66-67 ms, frozen server 1011-1013 ms;
//     closed at once after the loss: killed 27-127 ms, frozen 995-1001 ms
//   window idle after a killed server: 75-195 ms
//   quit: 6-341 ms; the program's own exit after its window closed: 121-143 ms
// The end-to-end test prints what it sees of the tick under the same load:
// 13-30 ticks per 600 ms beat (median 28), and the phase controller's last
// value before a beat 3 at the median but up to 68 on a late tick, which is
// why only the median is held below 30.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace promises {

using namespace std::chrono_literals;

// A device that dies (its server killed) or stalls (its server frozen) under a
// running stream is reported within 2 s. The capture calls a stream lost after
// 1 s without a block; the window's 20 ms tick then notices. The second of
// slack is there for the scheduler: on a loaded machine the polling thread
// wakes late by tens of milliseconds, not by a second.
inline constexpr std::chrono::milliseconds kLossReported = 2000ms;

// After its JACK server was killed, the window is idle again (Sample released,
// the box shown) within 2 s. PortAudio hears of the shutdown at once; closing
// the dead stream then takes milliseconds, so most of the 2 s is slack.
inline constexpr std::chrono::milliseconds kIdleAfterKill = 2000ms;

// Quit takes the window away within 3 s, while sampling or after a loss:
// closing a stream and shutting the libraries down is tens of milliseconds of
// work, so the bound leaves seconds for a loaded machine.
inline constexpr std::chrono::milliseconds kQuit = 3000ms;

// Quit ends the program within 2 s even while the OSC target's host name is
// being looked up and the lookup stalls (a name server that never answers
// keeps it going for ten seconds or more): quitting abandons the lookup
// rather than waiting for it. The program's own exit takes 0.15 s on a loaded
// machine; the rest is slack.
inline constexpr std::chrono::milliseconds kQuitWithStalledLookup = 2000ms;

// For waits on an event that should come at once: long enough that only a
// fault, never a slow machine, runs it out.
inline constexpr std::chrono::milliseconds kHangGuard = 20000ms;

// Puts a measured duration into the test's XML report and its output (ctest
// keeps the output in Testing/Temporary/LastTest.log).
inline void reportDuration(const std::string& name, long long ms)
{
    testing::Test::RecordProperty(name, std::to_string(ms));
    std::printf("duration %s %lld ms\n", name.c_str(), ms);
    std::fflush(stdout);
}

template <typename Duration> long long asMs(Duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace promises
