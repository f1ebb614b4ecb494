// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RealtimePriority.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace RealtimePriority {

namespace {
std::atomic<bool> refusalSaid{false};
}

bool raiseCurrentThread(const char* threadName, std::string* why)
{
    // A finite soft limit below kPriority lowers the request: a limit of 2 asks for 2, while 0 or
    // unlimited still asks for 4.
    int priority = kPriority;
    rlimit limit{};
    // A limit of 0 with root's capability still allows it; let the call decide.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        int(limit.rlim_cur) < priority)
        priority = int(limit.rlim_cur);
    sched_param param{};
    param.sched_priority = priority;
    // The call returns its error number instead of setting errno, so that value is what strerror()
    // gets below.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error == 0)
        return true;
    const std::string reason = std::string("real-time scheduling refused (") + std::strerror(error) +
                               "); add the user to the audio group with an rtprio limit to allow it";
    if (why)
        *why = reason;
    // The exchange lets exactly one thread see false, so refusals at the same moment still print
    // one line; why, when given, is filled on each.
    if (!refusalSaid.exchange(true))
        std::fprintf(stderr, "Ritmolino: %s thread runs at normal priority: %s\n", threadName, reason.c_str());
    return false;
}

} // namespace RealtimePriority
