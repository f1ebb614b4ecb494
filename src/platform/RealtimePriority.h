// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real-time scheduling for the threads that put beats out on time (the output
// scheduler, the network sync): SCHED_FIFO at a priority below the audio
// threads (JACK's server runs at 10 by default and its clients' process
// threads, ours and the player's among them, at 5; PipeWire's at 20 and up),
// so they preempt the desktop's ordinary work yet never the audio they
// follow. Below, not equal: a SCHED_FIFO thread is not preempted by another of
// its own priority, so at 5 the scheduler's millisecond wake-ups could hold up
// a JACK client's cycle.
//
// It needs the user's permission (RLIMIT_RTPRIO, usually granted to the
// `audio` group in /etc/security/limits.d). Without it the thread runs as it
// did, and the process says why once, however many threads ask.

#include <string>

namespace RealtimePriority {

// The priority asked for, below the audio servers'.
constexpr int kPriority = 4;

// Puts the calling thread under SCHED_FIFO at kPriority, or as high below it
// as the limit allows. True when it did; otherwise the thread is untouched,
// `why` says why, and the first refusal of the process is written to stderr.
bool raiseCurrentThread(const char* threadName, std::string* why = nullptr);

} // namespace RealtimePriority
