// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC sender on liblo. See OscSender.h.

#include "sync/OscSender.h"

#include <lo/lo.h>

namespace {

constexpr double kRetryMs = 2000.0;

bool supportedProtocol(const std::string& url)
{
    return url.rfind("osc.udp://", 0) == 0 || url.rfind("osc.tcp://", 0) == 0;
}

} // namespace

bool OscSender::validUrl(const std::string& url)
{
    if (!supportedProtocol(url))
        return false;
    lo_address a = lo_address_new_from_url(url.c_str());
    if (!a)
        return false;
    const char* host = lo_address_get_hostname(a);
    const char* port = lo_address_get_port(a);
    const bool ok = host && *host && port && *port;
    lo_address_free(a);
    return ok;
}

OscSender::OscSender(const std::string& url_) : url(url_)
{
    if (validUrl(url))
        address = lo_address_new_from_url(url.c_str());
    if (!address)
        error = "OSC: not an OSC target: " + url;
}

OscSender::~OscSender()
{
    if (address)
        lo_address_free(static_cast<lo_address>(address));
}

bool OscSender::mayTry() const { return address && (!failing || now - failedAt >= kRetryMs); }

void OscSender::sent(int result)
{
    if (result >= 0) {
        failing = false;
        error.clear();
        return;
    }
    failing = true;
    failedAt = now;
    const char* why = lo_address_errstr(static_cast<lo_address>(address));
    error = "OSC: cannot send to " + url + (why && *why ? std::string(" (") + why + ")" : std::string());
}

void OscSender::beat(const SyncBeat& beat)
{
    if (!mayTry())
        return;
    auto a = static_cast<lo_address>(address);
    int r = lo_send(a, "/ritmolino/beat", "i", static_cast<int32_t>(beat.count));
    if (r >= 0)
        r = lo_send(a, "/ritmolino/tempo", "f", beat.bpm);
    if (r >= 0)
        r = lo_send(a, "/ritmolino/confidence", "fff", beat.tempoConfidence, beat.beatConfidence,
                    beat.phaseConfidence);
    sent(r);
}

void OscSender::phase(double nowMs, float phase)
{
    now = nowMs;
    if (!mayTry())
        return;
    sent(lo_send(static_cast<lo_address>(address), "/ritmolino/phase", "f", phase));
}
