// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC control listener's socket, thread and dispatch; see OscListener.h.
#include "sync/OscListener.h"

#include "sync/ListenEndpoint.h"

#include <lo/lo_lowlevel.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Long enough for any control message; a longer datagram is cut and then
// fails to decode, which is what it deserves.
constexpr size_t kDatagramBytes = 2048;
// How often the thread looks at its stop flag while no packet comes.
constexpr int kPollMs = 100;

} // namespace

OscListener::OscListener(Controls& controls_, const MillisecondClock& clock_, Log log_)
    : controls(controls_), clock(clock_), log(std::move(log_))
{
}

OscListener::~OscListener()
{
    stop();
}

bool OscListener::start(const std::string& text, std::string& error)
{
    // A restart drops the old socket and thread before the new text is even parsed, so a failed
    // start leaves the listener off rather than on its former port.
    stop();
    ListenEndpoint where;
    if (!ListenEndpoint::parse(text, where, error))
        return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(where.port);
    // A null host together with AI_PASSIVE yields the wildcard address, which is how an endpoint
    // without a host listens on every interface.
    const int rc = getaddrinfo(where.host.empty() ? nullptr : where.host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "cannot listen on \"" + text + "\": " + gai_strerror(rc);
        return false;
    }
    socketFd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (socketFd < 0 || bind(socketFd, found->ai_addr, found->ai_addrlen) != 0) {
        error = "cannot listen on \"" + text + "\": " + std::strerror(errno);
        freeaddrinfo(found);
        if (socketFd >= 0)
            close(socketFd);
        socketFd = -1;
        return false;
    }
    freeaddrinfo(found);
    // With port 0 the kernel picks the port at bind, so the real one has to be read back from the
    // socket.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = ntohs(bound.sin_port);
    // Counters and the running flag are set before the thread exists: run() would leave at once if
    // it found the flag still false.
    handledCount = 0;
    ignoredCount = 0;
    running = true;
    thread = std::thread([this] { run(); });
    return true;
}

// Can be called again or before any start: the join and the close are each guarded. The join comes
// before the close because the thread still uses the descriptor, whose number could otherwise be
// reused under it. The wait is about one poll timeout, plus any dispatch in progress.
void OscListener::stop()
{
    running = false;
    if (thread.joinable())
        thread.join();
    if (socketFd >= 0)
        close(socketFd);
    socketFd = -1;
    boundPort = 0;
}

void OscListener::run()
{
    std::array<char, kDatagramBytes> buffer;
    while (running.load()) {
        pollfd p{socketFd, POLLIN, 0};
        // A timeout, or a poll error such as an interrupted call, goes back to the loop condition,
        // which is where a stop is noticed.
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        // Readiness is no promise that a datagram is still there (Linux may drop one with a bad
        // checksum after poll), so the read must not block, or stop() would hang in its join.
        const ssize_t n = recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        dispatch(buffer.data(), size_t(n), clock.nowMs());
    }
    // Ignored packets are otherwise summed up only when a later one arrives, so the last count is
    // written as the thread ends.
    if (unlogged > 0 && log)
        log("OSC control: " + std::to_string(unlogged) + " more packets ignored");
    unlogged = 0;
}

void OscListener::dispatch(const char* data, size_t size, uint32_t arrivalMs)
{
    int result = 0;
    // liblo wants a writable buffer for its byte swapping; it copies first.
    lo_message m = lo_message_deserialise(const_cast<char*>(data), size, &result);
    if (!m) {
        ignore("not an OSC message (" + std::to_string(size) + " bytes)");
        return;
    }
    // The path points into the datagram and the types and arguments belong to the message, so
    // everything needed is copied out before the message is freed. The first argument is read only
    // when the type string is exactly "i"; other messages may have none.
    char* path = lo_get_path(const_cast<char*>(data), ssize_t(size));
    const std::string address = path ? path : "";
    const std::string types = lo_message_get_types(m) ? lo_message_get_types(m) : "";
    lo_arg** argv = lo_message_get_argv(m);
    const int flag = types == "i" ? argv[0]->i : 0;
    lo_message_free(m);

    struct Plain {
        const char* address;
        void (*act)(Controls&);
    };
    // Commands without arguments share one row each; the lambdas capture nothing, so they convert
    // to plain function pointers.
    static constexpr Plain plain[] = {
        {"/ritmolino/halve", [](Controls& c) { c.halveTempo(); }},
        {"/ritmolino/double", [](Controls& c) { c.doubleTempo(); }},
        {"/ritmolino/earlier", [](Controls& c) { c.nudgeEarlier(); }},
        {"/ritmolino/later", [](Controls& c) { c.nudgeLater(); }},
    };
    if (address == "/ritmolino/tap") {
        if (!types.empty())
            return ignore(address + " takes no arguments, got \"" + types + "\"");
        controls.tap(arrivalMs);
    } else if (address == "/ritmolino/lock" || address == "/ritmolino/sample") {
        // The match is exact: a float "f" or two ints "ii" is ignored, not converted.
        if (types != "i")
            return ignore(address + " takes one int (i), got \"" + types + "\"");
        if (address == "/ritmolino/lock")
            controls.setLocked(flag != 0);
        else
            controls.setSampling(flag != 0);
    } else {
        const Plain* found = nullptr;
        for (const Plain& p : plain)
            if (address == p.address)
                found = &p;
        if (!found)
            return ignore("unknown address \"" + address.substr(0, 64) + "\"");
        if (!types.empty())
            return ignore(address + " takes no arguments, got \"" + types + "\"");
        found->act(controls);
    }
    // Each refusal returns earlier, so a datagram adds to either the handled or the ignored count.
    handledCount.fetch_add(1);
}

void OscListener::ignore(const std::string& why)
{
    ignoredCount.fetch_add(1);
    const uint32_t now = clock.nowMs();
    // Unsigned subtraction holds across the clock's wrap: from 4294967290 to 994 is 1000 ms, and a
    // new second begins. It starts at this packet, not on a fixed grid.
    if (now - logSecondStart >= 1000) {
        if (unlogged > 0 && log)
            log("OSC control: " + std::to_string(unlogged) + " more packets ignored");
        logSecondStart = now;
        loggedThisSecond = 0;
        unlogged = 0;
    }
    // Of 25 ignored packets within one second, 10 are logged and 15 counted.
    if (loggedThisSecond >= kLogLinesPerSecond) {
        ++unlogged;
        return;
    }
    ++loggedThisSecond;
    if (log)
        log("OSC control: ignored: " + why);
}
