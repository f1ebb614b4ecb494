// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands-free control over OSC: a UDP socket of our own, read on a thread of
// its own, that turns these messages into calls on a Controls:
//   /ritmolino/tap  /ritmolino/halve  /ritmolino/double        (no arguments)
//   /ritmolino/earlier  /ritmolino/later                       (no arguments)
//   /ritmolino/lock i   /ritmolino/sample i                    (0 off, else on)
// A tap is stamped with the packet's arrival on the program's clock.
//
// liblo only decodes here; the socket is ours so that it can be bound to one
// address or all of them and closed without waiting. Anything else (an
// unknown address, wrong arguments, a datagram that is not OSC at all) is
// ignored with a log line. A flood costs this thread only: the controls
// queue without waiting, and the log is held to a few lines a second, with a
// count of what it left out, so that a stuck sender cannot fill the journal.

#include "control/Controls.h"
#include "platform/MillisecondClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class OscListener {
public:
    using Log = std::function<void(const std::string& line)>;
    // Lines logged per second at most; the rest are counted.
    static constexpr int kLogLinesPerSecond = 10;

    OscListener(Controls& controls, const MillisecondClock& clock, Log log);
    ~OscListener();
    OscListener(const OscListener&) = delete;
    OscListener& operator=(const OscListener&) = delete;

    // Binds and starts the thread; false with a reason when the text is not
    // an endpoint (ListenEndpoint) or the socket cannot be bound (the listener stays off).
    bool start(const std::string& endpoint, std::string& error);
    void stop();

    // The bound UDP port, 0 while off.
    int port() const { return boundPort.load(); }
    // Messages acted on and datagrams ignored since start.
    uint64_t handled() const { return handledCount.load(); }
    uint64_t ignored() const { return ignoredCount.load(); }

private:
    void run();
    void dispatch(const char* data, size_t size, uint32_t arrivalMs);
    void ignore(const std::string& why);

    Controls& controls;
    const MillisecondClock& clock;
    Log log;
    int socketFd = -1;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<int> boundPort{0};
    std::atomic<uint64_t> handledCount{0}, ignoredCount{0};
    // Log budget, on the listener's thread only.
    uint32_t logSecondStart = 0;
    int loggedThisSecond = 0;
    uint64_t unlogged = 0;
};
