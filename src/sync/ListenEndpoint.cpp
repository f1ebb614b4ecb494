// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of a listener's endpoint; see ListenEndpoint.h.
#include "sync/ListenEndpoint.h"

namespace {

bool parsePort(const std::string& text, int& port)
{
    // Five digits at most keep the running value at 99999 or below, so it cannot overflow an int;
    // "65536" passes here and falls to the range check after the loop. Signs and spaces fail the
    // digit test.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

bool ListenEndpoint::parse(const std::string& text, ListenEndpoint& out, std::string& error)
{
    const size_t colon = text.rfind(':');
    ListenEndpoint e;
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon != std::string::npos) {
        e.host = text.substr(0, colon);
        if (e.host.empty()) {
            error = "no host before the colon in \"" + text + "\" (write just the port to listen everywhere)";
            return false;
        }
    }
    if (!parsePort(portText, e.port)) {
        error = "\"" + text + "\" is not a port (0 to 65535) or HOST:PORT";
        return false;
    }
    // The caller's endpoint is written only here; a failed parse leaves it as it was.
    out = e;
    return true;
}
