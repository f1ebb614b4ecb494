// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The OSC targets this program sends to: osc.udp://HOST:PORT with an optional
// path, HOST a name, an IPv4 address or a bracketed IPv6 address, PORT 1 to
// 65535. Parsed here rather than by liblo, whose parser reads past the end of
// some malformed URLs; these come from the user and the settings file.
//
// One pass over the text, no backtracking and no recursion: a target of any
// length (a settings file may hold a megabyte on one line) costs time in
// proportion to it and a fixed amount of stack. The price is a hand-written
// grammar instead of a one-line pattern; the cases in the tests pin it down.

#include <optional>
#include <string>

struct OscUrl {
    std::string host; // without the brackets of an IPv6 address
    std::string port; // the digits as written
};

// The host and port of `url`, or nothing when it is not such a target.
std::optional<OscUrl> parseOscUrl(const std::string& url);
