// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Driving the installed program from an end-to-end test: the program as a
// child process that dies with the test, xdotool clicks and geometry, a
// screenshot of the window, the sound server's ports, and the two figures the
// timing reports use. Shared by the end-to-end suites.

#include "support/JackServer.h"
#include "tools/RunCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The program as a child process that dies with the test.
class Program {
public:
    explicit Program(const std::string& path)
    {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    pid_t id() const { return pid; }
    ~Program()
    {
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Exit status, or -1 when it is still running after `patience`.
    int waitForExit(std::chrono::milliseconds patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid = -1;
    bool exited = false;
};

inline std::string xdotool(const std::string& args)
{
    CommandResult r = runCommand("xdotool " + args);
    return r.out;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry windowGeometry(const std::string& window)
{
    Geometry g;
    std::istringstream shell(xdotool("getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(shell, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

inline void click(const std::string& window, int x, int y)
{
    xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

inline void screenshot(const Geometry& g, const std::string& path)
{
    runCommand("/usr/bin/import -window root -crop " + std::to_string(g.width) + "x" + std::to_string(g.height) +
               "+" + std::to_string(g.x) + "+" + std::to_string(g.y) + " +repage " + shellQuote(path));
}

inline bool hasPort(const testsupport::JackServer& jack, const std::string& port)
{
    const auto ports = jack.ports();
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

inline double mean(const std::vector<double>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

inline double spread(const std::vector<double>& v)
{
    const double m = mean(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return std::sqrt(s / double(v.size()));
}

} // namespace e2e
