// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test support for the PortMidi test double (tests/midi/portmidi_double): sets
// up its devices and log for a test and reads the log back. The double must
// be the libportmidi.so.0 the process loaded, which is what LD_LIBRARY_PATH=
// ${RITMOLINO_PORTMIDI_DOUBLE_DIR} in the test's environment arranges; tests
// check fakeMidiDoubleLoaded() first so they never run against a real system.
//
// A test that runs the program as a child process sets the double's variables
// itself and only uses readFakeMidiLog().

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// One line of the log.
struct FakeMidiLogEntry {
    uint64_t timeMs = 0; // CLOCK_MONOTONIC; for msg the moment of delivery
    std::string event;   // "init", "open", "close", "msg" or "term"
    int device = -1;     // open, close, msg
    int result = 0;      // open: 0 or PortMidi's error code
    int bufferSize = 0;  // open
    int latency = 0;     // open
    int status = 0;      // msg
    int data1 = 0;       // msg
    int data2 = 0;       // msg
    int32_t dueMs = 0;   // msg: when it was due on the stream's time base

    // The message as PortMidi's 32-bit word.
    uint32_t message() const { return uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16; }
};

// Reads the whole log; a missing file is an empty log, a malformed line throws.
inline std::vector<FakeMidiLogEntry> readFakeMidiLog(const std::filesystem::path& path)
{
    std::vector<FakeMidiLogEntry> entries;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        FakeMidiLogEntry e;
        fields >> e.timeMs >> e.event;
        if (e.event == "open")
            fields >> e.device >> e.result >> e.bufferSize >> e.latency;
        else if (e.event == "close")
            fields >> e.device;
        else if (e.event == "msg")
            fields >> e.device >> e.status >> e.data1 >> e.data2 >> e.dueMs;
        else if (e.event != "init" && e.event != "term")
            fields.setstate(std::ios::failbit);
        std::string rest;
        if (fields.fail() || (fields >> rest))
            throw std::runtime_error(path.string() + ":" + std::to_string(number) +
                                     ": not a PortMidi double log line: \"" + line + "\"");
        entries.push_back(e);
    }
    return entries;
}

// The entries of one kind of event, in order.
inline std::vector<FakeMidiLogEntry> fakeMidiEvents(const std::vector<FakeMidiLogEntry>& log,
                                                    const std::string& event)
{
    std::vector<FakeMidiLogEntry> out;
    for (const auto& e : log)
        if (e.event == event)
            out.push_back(e);
    return out;
}

// True when the process runs against the double rather than the real library.
inline bool fakeMidiDoubleLoaded()
{
    return dlsym(RTLD_DEFAULT, "ritmolino_portmidi_double") != nullptr;
}

// The double's devices and a fresh log for the lifetime of the object. The
// double reads them at the next Pm_Initialize after a Pm_Terminate.
class FakeMidiSetup {
public:
    explicit FakeMidiSetup(const std::string& devices)
    {
        std::string name = (std::filesystem::temp_directory_path() / "ritmolino-fake-midi-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0)
            throw std::runtime_error("cannot create a log file for the PortMidi double");
        close(fd);
        logPath = name;
        setenv("RITMOLINO_FAKE_MIDI_DEVICES", devices.c_str(), 1);
        setenv("RITMOLINO_FAKE_MIDI_LOG", logPath.c_str(), 1);
    }
    ~FakeMidiSetup()
    {
        unsetenv("RITMOLINO_FAKE_MIDI_DEVICES");
        unsetenv("RITMOLINO_FAKE_MIDI_LOG");
        unsetenv("RITMOLINO_FAKE_MIDI_INIT_ERROR");
        std::error_code ignored;
        std::filesystem::remove(logPath, ignored);
    }
    FakeMidiSetup(const FakeMidiSetup&) = delete;
    FakeMidiSetup& operator=(const FakeMidiSetup&) = delete;

    std::vector<FakeMidiLogEntry> log() const { return readFakeMidiLog(logPath); }
    std::vector<FakeMidiLogEntry> events(const std::string& event) const { return fakeMidiEvents(log(), event); }

    std::filesystem::path logPath;
};
