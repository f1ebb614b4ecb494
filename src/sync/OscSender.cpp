// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC sender: liblo for the URL and the message encoding, a connected
// non-blocking UDP socket for delivery. See OscSender.h.

#include "sync/OscSender.h"

#include "sync/OscUrl.h"

#include <lo/lo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr double kRetryMs = 2000.0;
// A refusal shows on every other send at most; the message stays this long
// after the last one.
constexpr double kErrorHoldMs = 5000.0;

} // namespace

bool OscSender::validUrl(const std::string& url) { return parseOscUrl(url).has_value(); }

OscSender::OscSender(const std::string& url_, HostLookup::Resolve resolve_) : url(url_), resolve(std::move(resolve_))
{
    if (const auto parsed = parseOscUrl(url)) {
        host = parsed->host;
        port = parsed->port;
        valid = true;
    } else {
        error = "OSC: not an OSC target: " + url;
    }
}

OscSender::~OscSender()
{
    if (fd >= 0)
        ::close(fd);
}

std::string OscSender::status()
{
    if (valid && !failing && now - failedAt >= kErrorHoldMs)
        error.clear();
    return error;
}

void OscSender::fail(const std::string& why)
{
    failing = true;
    failedAt = now;
    error = "OSC: cannot send to " + url + " (" + why + ")";
}

// A connected socket, made on the first send and after each failure once the
// retry time has passed. A numeric address is taken at once; a host name is
// looked up on a thread of its own (a lookup can take seconds, and the sync
// thread must keep its beats on time), and sends wait for it.
bool OscSender::ready()
{
    if (!valid)
        return false;
    if (failing) {
        if (now - failedAt < kRetryMs)
            return false;
        failing = false;
    }
    if (fd >= 0)
        return true;
    addrinfo* found = nullptr;
    if (lookup) {
        if (!lookup->done())
            return false;
        const int r = lookup->error();
        found = lookup->take();
        lookup.reset();
        if (r != 0 || !found) {
            fail(gai_strerror(r));
            return false;
        }
    } else {
        addrinfo numeric{};
        numeric.ai_family = AF_UNSPEC;
        numeric.ai_socktype = SOCK_DGRAM;
        numeric.ai_flags = AI_NUMERICHOST;
        if (getaddrinfo(host.c_str(), port.c_str(), &numeric, &found) != 0 || !found) {
            lookup = std::make_unique<HostLookup>(host, port, resolve);
            return false;
        }
    }
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    const int connectError = errno;
    freeaddrinfo(found);
    if (fd < 0) {
        fail(std::strerror(connectError));
        return false;
    }
    return true;
}

void OscSender::send(void* message, const char* path)
{
    auto m = static_cast<lo_message>(message);
    size_t size = 0;
    void* data = lo_message_serialise(m, path, nullptr, &size);
    lo_message_free(m);
    if (!data)
        return;
    const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    std::free(data);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        fail(std::strerror(errno)); // a full buffer drops one message; anything else is the target
}

void OscSender::beat(const SyncBeat& beat)
{
    if (!ready())
        return;
    lo_message m = lo_message_new();
    lo_message_add_int32(m, static_cast<int32_t>(beat.count));
    send(m, "/ritmolino/beat");
    if (failing)
        return;
    m = lo_message_new();
    lo_message_add_float(m, beat.bpm);
    send(m, "/ritmolino/tempo");
    if (failing)
        return;
    m = lo_message_new();
    lo_message_add_float(m, beat.tempoConfidence);
    lo_message_add_float(m, beat.beatConfidence);
    lo_message_add_float(m, beat.phaseConfidence);
    send(m, "/ritmolino/confidence");
    if (failing || beat.beatInBar <= 0)
        return;
    m = lo_message_new();
    lo_message_add_int32(m, static_cast<int32_t>(beat.bar));
    lo_message_add_int32(m, beat.beatInBar);
    send(m, "/ritmolino/position");
    if (failing || beat.beatInBar != 1)
        return;
    m = lo_message_new();
    lo_message_add_int32(m, static_cast<int32_t>(beat.bar));
    send(m, "/ritmolino/bar");
}

void OscSender::phase(double nowMs, float phase)
{
    now = nowMs;
    if (!ready())
        return;
    lo_message m = lo_message_new();
    lo_message_add_float(m, phase);
    send(m, "/ritmolino/phase");
}
