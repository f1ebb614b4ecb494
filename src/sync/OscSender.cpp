// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC sender: liblo for the URL and the message encoding, a connected
// non-blocking UDP socket for delivery. See OscSender.h.

#include "sync/OscSender.h"

#include <lo/lo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr double kRetryMs = 2000.0;
// A refusal shows on every other send at most; the message stays this long
// after the last one.
constexpr double kErrorHoldMs = 5000.0;

// osc.udp://HOST:PORT[/...], parsed here rather than by liblo: its URL parser
// reads past the end of some malformed URLs, and these come from the user.
bool parseUdpUrl(const std::string& url, std::string& host, std::string& port)
{
    static const std::regex form(R"(^osc\.udp://(\[[0-9A-Fa-f:.]+\]|[^/:\[\]\s]+):([0-9]{1,5})(/.*)?$)");
    std::smatch m;
    if (!std::regex_match(url, m, form))
        return false;
    const int number = std::stoi(m[2].str());
    if (number < 1 || number > 65535)
        return false;
    host = m[1].str();
    if (host.front() == '[')
        host = host.substr(1, host.size() - 2);
    port = m[2].str();
    return true;
}

} // namespace

bool OscSender::validUrl(const std::string& url)
{
    std::string host, port;
    return parseUdpUrl(url, host, port);
}

OscSender::OscSender(const std::string& url_) : url(url_)
{
    if (parseUdpUrl(url, host, port))
        valid = true;
    else
        error = "OSC: not an OSC target: " + url;
}

OscSender::~OscSender()
{
    if (fd >= 0)
        ::close(fd);
}

OscSender::Lookup::~Lookup()
{
    // The resolver's thread writes into the request until it is done.
    if (gai_cancel(&request) == EAI_NOTCANCELED) {
        const gaicb* requests[] = {&request};
        while (gai_error(&request) == EAI_INPROGRESS)
            gai_suspend(requests, 1, nullptr);
    }
    if (request.ar_result)
        freeaddrinfo(request.ar_result);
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
// looked up by the resolver's own thread (a lookup can take seconds, and the
// sync thread must keep its beats on time), and sends wait for it.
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
        const int r = gai_error(&lookup->request);
        if (r == EAI_INPROGRESS)
            return false;
        found = lookup->request.ar_result;
        lookup->request.ar_result = nullptr; // ours now, freed below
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
            lookup = std::make_unique<Lookup>();
            lookup->hints.ai_family = AF_UNSPEC;
            lookup->hints.ai_socktype = SOCK_DGRAM;
            lookup->request.ar_name = host.c_str();
            lookup->request.ar_service = port.c_str();
            lookup->request.ar_request = &lookup->hints;
            gaicb* requests[] = {&lookup->request};
            const int r = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
            if (r != 0) {
                lookup.reset();
                fail(gai_strerror(r));
            }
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
