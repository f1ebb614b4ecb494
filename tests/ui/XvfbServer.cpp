// SPDX-License-Identifier: GPL-3.0-or-later
#include "XvfbServer.h"

#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs Xvfb as a child process and learns its display number through a pipe, which start() returns
// as a name such as ":7". The pid field ties the methods together: start() sets it, and stop()
// signals and reaps that child, then puts back -1. The destructor goes through stop() as well.
XvfbServer::~XvfbServer()
{
    stop();
}

std::string XvfbServer::start(const std::string& screenGeometry)
{
    int fds[2];
    if (pipe(fds) != 0) {
        lastError = std::string("pipe: ") + std::strerror(errno);
        return {};
    }
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        lastError = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // The signal is armed before the parent is checked: a parent that died before prctl()
        // triggers no signal, but getppid() then differs.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screenGeometry.c_str(),
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held its own write end, read() would never see end of file after the child
    // exits.
    close(fds[1]);

    // Xvfb writes its display number once it is ready to accept clients.
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (number.empty() || number.back() != '\n') {
        if (poll(&pfd, 1, 15000) <= 0) {
            lastError = "Xvfb did not report a display within 15 s";
            break;
        }
        char c;
        if (read(fds[0], &c, 1) != 1) {
            lastError = "Xvfb exited before reporting a display (is it installed?)";
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!lastError.empty()) {
        stop();
        return {};
    }
    number.pop_back();
    return ":" + number;
}

void XvfbServer::stop()
{
    // kill() with 0 or -1 would signal a whole group of processes.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
