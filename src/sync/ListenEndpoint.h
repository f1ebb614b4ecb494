// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a control listener binds, as the user writes it in the settings:
// "PORT" (every interface) or "HOST:PORT" (one address); port 0 takes any
// free one. Parsing only, so that the settings checks need no socket.

#include <string>

struct ListenEndpoint {
    std::string host; // empty: every interface
    int port = 0;

    // False with a reason for anything else (the text is not trimmed).
    static bool parse(const std::string& text, ListenEndpoint& out, std::string& error);
};
