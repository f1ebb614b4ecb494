// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the end-to-end tests share: the installed program as a child process,
// the X server calls that drive its window, and the figures they measure.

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

// Presses "Sample", the left button of the row above the bottom buttons. Its
// height depends on the fonts; feel upwards from the bottom row until the
// stream's input port shows up. Everything passed on the way is disabled
// until sampling starts. Returns its height in the window, or -1.
inline int pressSample(const std::string& window, const Geometry& g, const testsupport::JackServer& jack)
{
    for (int fromBottom = 70; fromBottom <= 120; fromBottom += 8) {
        click(window, g.width / 6, g.height - fromBottom);
        if (jack.waitForPort("Ritmolino:in_0", 1500ms))
            return g.height - fromBottom;
    }
    return -1;
}

// Quits through the File menu, with real key presses: they go to the focused
// window, and GTK ignores sent ones.
inline void quitThroughMenu(const std::string& window)
{
    xdotool("windowfocus --sync " + window);
    xdotool("key F10");
    std::this_thread::sleep_for(400ms);
    xdotool("key Down");
    std::this_thread::sleep_for(200ms);
    xdotool("key Return");
}

} // namespace e2e
