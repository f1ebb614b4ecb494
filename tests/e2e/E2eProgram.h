// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the end-to-end tests share: the installed program as a child process,
// the X server calls that drive its window, and the figures they measure.

#include "midi/FakeMidiLog.h"
#include "support/JackServer.h"
#include "tools/RunCommand.h"
#include "ui/XvfbServer.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's short macro names would collide with the test framework's.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

namespace e2e {

using namespace std::chrono_literals;

// The program as a child process that dies with the test.
class Program {
public:
    // With `logPath`, its standard error goes to that file.
    explicit Program(const std::string& path, const std::string& logPath = {})
    {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!logPath.empty()) {
                const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    dup2(fd, 2);
            }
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

inline double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Beat notes against the played clip's beats. Times are milliseconds on the
// monotonic clock, which the program, the MIDI double and JackPlayer share.

inline double monotonicMs(std::chrono::steady_clock::time_point t)
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count()) / 1000.0;
}

// How late the PortMidi double delivered a message it logged, and when the
// message was due: the sequencer delivers at the time stamp, where the
// double's own delivery thread, on a busy machine, is sometimes a few
// milliseconds later, which a receiver behind the real sequencer would not
// see.
inline int32_t lateMs(const FakeMidiLogEntry& e)
{
    return int32_t(uint32_t(e.timeMs) - uint32_t(e.dueMs));
}

inline double dueTimeMs(const FakeMidiLogEntry& e)
{
    return double(e.timeMs) - double(lateMs(e));
}

// a wrapped into (-period/2, period/2].
inline double wrapped(double a, double period)
{
    double r = std::fmod(a, period);
    if (r > period / 2)
        r -= period;
    if (r <= -period / 2)
        r += period;
    return r;
}

// Each note minus the nearest of the (sorted) beats: late positive.
inline std::vector<double> fromNearest(const std::vector<double>& notes, const std::vector<double>& beats)
{
    std::vector<double> out;
    for (double n : notes) {
        const auto after = std::lower_bound(beats.begin(), beats.end(), n);
        double best = INFINITY;
        if (after != beats.end())
            best = *after - n;
        if (after != beats.begin() && n - *(after - 1) < std::abs(best))
            best = *(after - 1) - n;
        out.push_back(-best);
    }
    return out;
}

// Each note's distance from the nearest beat the player played, taken round
// `centreMs` so that notes of a tracker locked near the half beat do not
// split across its wrap. Against the beats as played, the figures follow any
// time a busy server lost or stretched, which a grid fitted to the notes
// cannot.
inline std::vector<double> phasesAround(const std::vector<double>& notes, const std::vector<double>& playedBeats,
                                        double periodMs, double centreMs)
{
    std::vector<double> r;
    for (double offset : fromNearest(notes, playedBeats))
        r.push_back(centreMs + wrapped(offset - centreMs, periodMs));
    return r;
}

// Where in the beat the notes sit: their circular mean, in (-period/2, period/2].
inline double phaseCentre(const std::vector<double>& notes, const std::vector<double>& playedBeats, double periodMs)
{
    const double turn = 2 * M_PI / periodMs;
    double c = 0, s = 0;
    for (double r : phasesAround(notes, playedBeats, periodMs, 0.0)) {
        c += std::cos(turn * r);
        s += std::sin(turn * r);
    }
    return wrapped(std::atan2(s, c) / turn, periodMs);
}

// A straight line t = a + period * k through notes and their beat numbers.
struct Line {
    double a = 0, periodMs = 0;
    double at(double k) const { return a + periodMs * k; }
};

// Least squares; `periodMs` when the beat numbers are all the same.
inline Line fitLine(const std::vector<double>& k, const std::vector<double>& t, double periodMs)
{
    const double mk = mean(k), mt = mean(t);
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < k.size(); ++i) {
        sxy += (k[i] - mk) * (t[i] - mt);
        sxx += (k[i] - mk) * (k[i] - mk);
    }
    Line line;
    line.periodMs = sxx > 0 ? sxy / sxx : periodMs;
    line.a = mt - line.periodMs * mk;
    return line;
}

// Beat numbers of notes, counted from the first note by the beats between
// each two (so that a server running slow does not throw the count off).
inline std::vector<double> beatNumbers(const std::vector<double>& notes, double periodMs)
{
    std::vector<double> k;
    for (size_t i = 0; i < notes.size(); ++i)
        k.push_back(i == 0 ? 0.0 : k.back() + std::round((notes[i] - notes[i - 1]) / periodMs));
    return k;
}

inline std::vector<double> residuals(const Line& line, const std::vector<double>& k, const std::vector<double>& t)
{
    std::vector<double> r;
    for (size_t i = 0; i < k.size(); ++i)
        r.push_back(t[i] - line.at(k[i]));
    return r;
}

// Sets up what the installed program finds around it, private to one test:
// the test's X display, a settings folder of its own, and the PortMidi double
// (from the test's build) with one synth that logs every message it gets.
inline void privateSurroundings(const std::string& display, const std::string& configHome,
                                const std::string& midiLog)
{
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("LD_LIBRARY_PATH", PORTMIDI_DOUBLE_DIR, 1);
    setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth", 1);
    setenv("RITMOLINO_FAKE_MIDI_LOG", midiLog.c_str(), 1);
}

// The main window's X id once it shows (20 s at most), or empty.
inline std::string mainWindow()
{
    const std::string out =
        runCommand("timeout 20 xdotool search --sync --onlyvisible --name '^Ritmolino$'").out;
    return out.substr(0, out.find('\n'));
}

// Whether a menu is on screen: a viewable top-level window on the test's X
// server that says it is a drop-down menu (the File menu) or a pop-up one.
// Asked by the window's kind rather than by counting windows, which a
// tooltip that comes or goes would throw off.
inline bool menuShown()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom typeProperty = XInternAtom(display, "_NET_WM_WINDOW_TYPE", 0);
    const Atom menuTypes[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", 0),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", 0),
                              XInternAtom(display, "_NET_WM_WINDOW_TYPE_MENU", 0)};
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool shown = false;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], typeProperty, 0, 16, 0, XA_ATOM, &actualType, &format,
                               &items, &after, &data) == 0 &&
            data) {
            const auto* types = reinterpret_cast<const Atom*>(data);
            for (unsigned long t = 0; t < items; ++t)
                for (Atom menu : menuTypes)
                    shown = shown || types[t] == menu;
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return shown;
}

// Waits until menuShown() is `wanted`; false after the hang guard.
inline bool waitForMenu(bool wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (menuShown() != wanted) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Opens the File menu with a real F10: keys go to the focused window, and GTK
// ignores sent ones. The menu grabs the keyboard once it is on screen, so the
// keys that pick in it wait for it to show rather than for a fixed time.
// False when it never showed.
inline bool openFileMenu(const std::string& window)
{
    xdotool("windowfocus --sync " + window);
    xdotool("key F10");
    return waitForMenu(true);
}

// Waits until the program has handled every key and click sent to it so far.
// It takes X events in order, one at a time, so once the File menu that F10
// opens is on screen, everything before it has been dealt with (a setting
// typed is in the settings file). The menu is closed again.
inline bool inputHandled(const std::string& window)
{
    if (!openFileMenu(window))
        return false;
    xdotool("key Escape");
    return waitForMenu(false);
}

// Presses "Sample", the left button of the row above the bottom buttons, and
// returns its height in the window, or -1. Its height depends on the fonts:
// feel upwards from the bottom row until the stream's input port shows up.
// Everything passed on the way is disabled until sampling starts. The button
// opens the stream before its click is handled, so each click is judged
// once the program has handled it (inputHandled), never by a guess at how
// long a busy machine takes, and a click that hit never gets a second one
// that would release "Sample" again.
inline int pressSample(const std::string& window, const Geometry& g, const testsupport::JackServer& jack)
{
    for (int fromBottom = 70; fromBottom <= 120; fromBottom += 8) {
        const auto clickedAt = std::chrono::steady_clock::now();
        click(window, g.width / 6, g.height - fromBottom);
        if (!inputHandled(window))
            return -1;
        if (hasPort(jack, "Ritmolino:in_0")) {
            std::cout << "the stream's port showed within "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                clickedAt)
                             .count()
                      << " ms of the click on \"Sample\"\n";
            return g.height - fromBottom;
        }
    }
    return -1;
}

// The installed program on a desktop and a sound server of its own, its
// main window up: where every live test starts. The program starts under the
// machine-wide JACK client lock, so a parallel test never takes its client
// name. Members go in reverse order: the program before its servers.
class Stage {
public:
    explicit Stage(int rate) : jack(rate, 1024) {}

    // Empty when the window is up; otherwise what went wrong. With
    // `logPath`, the program's log goes to that file.
    std::string start(const std::string& programPath, const std::string& configHome, const std::string& midiLog,
                      const std::string& logPath = {})
    {
        const std::string display = x.start();
        if (display.empty())
            return "no X server: " + x.error();
        if (!jack.start())
            return "no JACK server: " + jack.error();
        privateSurroundings(display, configHome, midiLog);
        {
            testsupport::JackClientLock lock("Ritmolino");
            program.emplace(programPath, logPath);
            if (!jack.waitForClient("Ritmolino", 20s))
                return "the program did not reach the sound server";
        }
        window = mainWindow();
        if (window.empty())
            return "no main window";
        geometry = windowGeometry(window);
        return {};
    }

    // Presses "Sample" (see e2e::pressSample) and returns its height in the
    // window, or -1 after a screenshot of the window to `screenshotOnFailure`.
    int pressSample(const std::string& screenshotOnFailure)
    {
        const int y = e2e::pressSample(window, geometry, jack);
        if (y < 0)
            screenshot(geometry, screenshotOnFailure);
        return y;
    }

    // Clicks "Sample" at `sampleY` to release it; true once the stream's
    // input port has gone (10 s at most).
    bool releaseSample(int sampleY, const std::string& port = "Ritmolino:in_0")
    {
        click(window, geometry.width / 6, sampleY);
        for (int i = 0; i < 100 && hasPort(jack, port); ++i)
            std::this_thread::sleep_for(100ms);
        return !hasPort(jack, port);
    }

    // Quits through the File menu under the JACK client lock (the program's
    // client goes while another test's may come) and waits for the exit;
    // tookMs runs from the keys that pick "Quit" to the exit.
    struct Quit {
        bool menuShown = false;
        int exitCode = -1;
        long long tookMs = -1;
    };
    Quit quit(std::chrono::milliseconds patience)
    {
        testsupport::JackClientLock lock("Ritmolino");
        Quit q;
        q.menuShown = openFileMenu(window);
        if (!q.menuShown)
            return q;
        const auto picked = std::chrono::steady_clock::now();
        xdotool("key Down Return");
        q.exitCode = program->waitForExit(patience);
        if (q.exitCode >= 0)
            q.tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - picked)
                           .count();
        return q;
    }

    // Presses one key (an X keysym name: "period" for ">>") as the user
    // would, with the main window focused. The window's controls act on
    // their keys wherever the focus is except in a number field, and after
    // "Sample" was clicked it is on that button.
    bool pressKey(const std::string& keysym) { return focus() && key(keysym); }
    // The two halves of a press, for a key that must land at a given moment:
    // the focus (slow on a busy machine) first, then the key alone.
    bool focus() { return runCommand("xdotool windowfocus --sync " + window).exitCode == 0; }
    bool key(const std::string& keysym) { return runCommand("xdotool key " + keysym).exitCode == 0; }

    XvfbServer x;
    testsupport::JackServer jack;
    std::optional<Program> program;
    std::string window;
    Geometry geometry;
};

} // namespace e2e
