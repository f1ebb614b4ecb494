// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <sys/types.h>

// A private Xvfb on a display number the server picks itself, so parallel test
// processes never race for one. The server dies with the process that started
// it, even when a timeout kills that process.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and waits until it accepts clients. Returns the
    // display name (":N"), or an empty string with the reason in error().
    std::string start(const std::string& screenGeometry = "1280x800x24");
    void stop();

    const std::string& error() const { return lastError; }

private:
    pid_t pid = -1;
    std::string lastError;
};
