// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The installed program run headless as a test's listener: `ritmolino
// --headless` with a settings folder and PortMidi double log of its own, its
// standard error (the log) to a file. Killed at the end if it has not exited.

#include "midi/FakeMidiLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class HeadlessProgram {
public:
    // `settings`: the text of its settings file.
    HeadlessProgram(const std::filesystem::path& home, const std::string& settings) : home(home)
    {
        std::filesystem::create_directories(home / "config" / "Ritmolino");
        std::ofstream(home / "config" / "Ritmolino" / "Ritmolino.conf") << settings;
    }
    ~HeadlessProgram()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    HeadlessProgram(const HeadlessProgram&) = delete;
    HeadlessProgram& operator=(const HeadlessProgram&) = delete;

    void start()
    {
        const std::string config = (home / "config").string(), log = midiLog(), err = (home / "stderr.txt").string();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("LD_LIBRARY_PATH", PORTMIDI_DOUBLE_DIR, 1);
            setenv("RITMOLINO_FAKE_MIDI_DEVICES", "out:E2E Synth", 1);
            setenv("RITMOLINO_FAKE_MIDI_LOG", log.c_str(), 1);
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            const std::string program = std::string(E2E_PREFIX) + "/bin/ritmolino";
            execl(program.c_str(), program.c_str(), "--headless", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // SIGTERM, and the exit code (-1 when it did not end within 15 s).
    int stop()
    {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 1500; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string midiLog() const { return (home / "midi.log").string(); }
    std::string log() const
    {
        std::ifstream in(home / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path home;
    pid_t pid = -1;
};

} // namespace e2e
