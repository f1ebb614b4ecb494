// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private JACK server for tests: jackd with its dummy backend (no sound
// hardware needed), started and stopped by the test itself.
//
// Each server runs under a name no other running server has ("ritmolino-test-N",
// N from a small pool guarded by lock files), so test processes that ctest runs
// in parallel, or other people's test runs, never meet. start() points this
// process's JACK clients at it by setting JACK_DEFAULT_SERVER (and
// JACK_NO_START_SERVER, so no client ever launches a server by itself); child
// processes started afterwards (the program under test) inherit both. Start
// the server before initialising PortAudio, which only sees JACK when the
// server is already up.
//
// The server dies with the thread that started it (PR_SET_PDEATHSIG), so a
// crashed test leaves no jackd behind.
//
//     JackServer jack(44100);
//     ASSERT_TRUE(jack.start()) << jack.error();
//     ... initialise PortAudio, open a stream on "JACK Audio Connection Kit: system" ...
//     { JackClientLock lock("Ritmolino"); capture.initialise(); }
//     JackPlayer player; player.open();       // samples into the stream's input
//     player.play(samples, "Ritmolino:in_0"); // (JackPlayer.h)
//     jack.kill();                            // the device vanishes under the stream

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class JackServer {
public:
    explicit JackServer(int sampleRate = 44100, int periodFrames = 1024);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Launches jackd and waits until it accepts a client. False, with error() set,
    // when jackd is missing, exits or does not answer in time.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // SIGKILL, as when a device vanishes: clients get no orderly goodbye.
    // What the server leaves behind is cleared by stop() or the destructor.
    void kill();
    // After kill(): the server again under the same name, as a user starting
    // their sound server again; clients that kept the name find it. False,
    // with error() set, as for start().
    bool startAgain(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // SIGSTOP: the server stalls without closing anything, as a device that
    // stops delivering does; its clients cannot tell it from a slow server.
    void freeze();
    void thaw();
    // Orderly shutdown (SIGTERM, SIGKILL after five seconds).
    void stop();
    // Whether the server process is still alive.
    bool running();

    // The server's name, once started.
    const std::string& name() const { return serverName; }
    int sampleRate() const { return rate; }
    pid_t pid() const { return serverPid; }
    // Why start() failed, with the tail of the server's log.
    const std::string& error() const { return lastError; }

    // All port names ("client:port").
    std::vector<std::string> ports() const;
    // Ports connected to `port`.
    std::vector<std::string> connections(const std::string& port) const;
    // Waits until a port of that name exists.
    bool waitForPort(const std::string& port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until a port whose name starts with `prefix` exists, and names
    // it; empty when none came in time (a new stream numbers its port anew).
    std::string waitForPortStartingWith(const std::string& prefix,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until a client of that name is connected (the program's client
    // "Ritmolino" exists from PortAudio's initialisation on, before it has ports).
    bool waitForClient(const std::string& client,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    using Clock = std::chrono::steady_clock;
    // The first port `wanted` accepts, polled until `timeout`; empty if none.
    std::string waitForPortWhere(const std::function<bool(const std::string&)>& wanted,
                                 std::chrono::milliseconds timeout) const;
    enum class Launch { ready, nameTaken, registryFull, failed };
    static constexpr int namePoolSize = 16;

    bool claimName(int slot);
    void releaseName();
    Launch launch(Clock::time_point deadline);
    void reap(std::chrono::milliseconds patience, bool orderly);
    void sweep();
    void removeLeftovers() const;
    std::string logTail() const;

    int rate;
    int period;
    std::string serverName;
    std::string jackdPath;
    std::string logPath;
    int lockFd = -1;
    bool needsSweep = false;
    pid_t serverPid = -1;
    std::string lastError;
};

// JACK names a client's socket after the client alone, in one directory for
// all servers. Two processes that open or close clients of the same name at
// the same moment therefore trip over each other even on different servers:
// the loser's client fails to open. Hold this lock, machine-wide, around
// whatever opens or closes such a client, for the program's client around
// AudioCapturePortAudio::initialise() and terminate():
//
//     { JackClientLock lock("Ritmolino"); capture.initialise(); }
class JackClientLock {
public:
    explicit JackClientLock(const std::string& clientName);
    ~JackClientLock();
    JackClientLock(const JackClientLock&) = delete;
    JackClientLock& operator=(const JackClientLock&) = delete;

private:
    int fd = -1;
};

} // namespace testsupport
