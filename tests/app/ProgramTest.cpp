// SPDX-License-Identifier: GPL-3.0-or-later
// The installed program itself, run as a child process on the test's X
// server, with the PortMidi double and a JACK dummy server: it must come up,
// close when its window is closed, and say something when it cannot start.
#include "AppFixture.h"
#include "support/Promises.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. Passing it on gives the child the test's
// environment, with the same X display and settings folder.
extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A child process that is killed if the test leaves it running.
class Child {
public:
    explicit Child(const std::string& program)
    {
        // posix_spawn wants an array of non-const pointers ended by a null one, though it does not
        // change the strings.
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }
    ~Child()
    {
        // Once status is set the child has been reaped and its pid may belong to another process,
        // so it must not be signalled. Otherwise the waitpid after the kill keeps a zombie from
        // staying behind.
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The exit status, once the child has ended within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!status && Clock::now() < deadline) {
            int raw = 0;
            // A child can be reaped only once, so the result is kept and later calls return it at
            // once. A normal end gives the exit code, a signal 128 plus its number: SIGKILL, 9,
            // gives 137.
            if (::waitpid(pid, &raw, WNOHANG) == pid)
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else
                std::this_thread::sleep_for(20ms);
        }
        return status;
    }
    pid_t pid = -1;
    std::optional<int> status;
};

// Looks every 50 ms until a viewable window has the title; nullopt means that the limit passed
// without one.
std::optional<Window> waitForWindow(Display* display, const std::string& title, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const auto found = viewableWindowsTitled(display, title);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// What a window manager sends when the user clicks the close box.
void askToClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // 32 selects the long members of the data, which is where the atom and the time go.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the X server delivers the event to the client that created the window,
    // which is the child.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests, and the callers go on to wait for the child without using the
    // display. Without the flush the request could stay in the buffer.
    XFlush(display);
}

class ProgramTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        // Also runs when SetUp failed before the display was opened.
        if (display)
            XCloseDisplay(display);
        AppTest::TearDown();
    }

    const std::string program = RITMOLINO_BINARY_DIR "/src/app/ritmolino";
    Display* display = nullptr;
};

TEST_F(ProgramTest, ComesUpAndEndsWhenItsWindowIsClosed)
{
    ASSERT_TRUE(startJack());
    // Declared outside the block so that the child outlives the lock taken inside it.
    std::optional<Child> child;
    {
        // Held from the spawn until the server lists the client, and taken again for the exit. The
        // wait for the window in between runs without it.
        const auto lock = programClientLock();
        child.emplace(program);
        ASSERT_GT(child->pid, 0);
        ASSERT_TRUE(jack->waitForClient("Ritmolino", 20s)) << "the program did not reach the sound server";
    }
    const auto window = waitForWindow(display, "Ritmolino", 20s);
    ASSERT_TRUE(window.has_value()) << "no window appeared";
    std::this_thread::sleep_for(300ms);

    const auto lock = programClientLock();
    const auto closedAt = Clock::now();
    askToClose(display, *window);
    // The limit only stops a hang. The time the exit really took is reported separately on the
    // next line.
    const auto status = child->wait(promises::kHangGuard);
    promises::reportDuration("exitMs", promises::asMs(Clock::now() - closedAt));
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 0);

    std::ifstream stored(settingsPath);
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_NE(text.str().find("[Window]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("DeviceName=Synth B"), std::string::npos) << text.str();
    // The test process makes no PortMidi calls of its own here, so the last entry comes from the
    // child's exit.
    EXPECT_EQ(midi->log().back().event, "term");
}

TEST_F(ProgramTest, WithoutAMidiOutputItShowsABoxAndEndsOnceItIsDismissed)
{
    midi.emplace("");
    Child child(program);
    ASSERT_GT(child.pid, 0);
    // The message box carries the same title as the main window, so the same search finds it.
    const auto box = waitForWindow(display, "Ritmolino", 20s);
    ASSERT_TRUE(box.has_value()) << "the program showed nothing";
    // Running out of time is the expected result. It leaves status empty, so the same child can be
    // waited for again after the box is closed.
    EXPECT_FALSE(child.wait(500ms).has_value()) << "it waits for the user to read the box";

    askToClose(display, *box);
    const auto status = child.wait(promises::kHangGuard);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_NE(*status, 0);
    // Passes if there is no settings file or if it has no [Window] section; the lambda reads the
    // file only when it exists.
    EXPECT_FALSE(std::filesystem::exists(settingsPath) &&
                 [&] {
                     std::ifstream in(settingsPath);
                     std::stringstream t;
                     t << in.rdbuf();
                     return t.str().find("[Window]") != std::string::npos;
                 }())
        << "no window was ever built";
}

} // namespace
