// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A name server that takes every query and never answers, for tests that run
// in a network namespace of their own (private-network.sh). It listens on
// UDP port 53 of each name server address /etc/resolv.conf gives (adding the
// address to the loopback interface first), so every host name lookup made in
// the namespace, by this process or a child, stalls for the resolver's whole
// timeout, as behind a dead network, instead of failing at once for want of
// a route. It counts the queries, so a test can wait until a lookup is under
// way rather than for a fixed time.
//
// It refuses to start outside a private namespace (one with only a loopback
// interface): there it would take addresses of the machine's own.
//
//     SilentNameServer dns;
//     ASSERT_TRUE(dns.start()) << dns.error();
//     ... start the program with a host name to look up ...
//     dns.waitForQuery(dns.queries(), 20s);   // a lookup has just begun

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentNameServer {
public:
    SilentNameServer() = default;
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // False, with error() set, outside a private namespace or when an address
    // cannot be taken.
    bool start();
    // Queries received so far.
    unsigned queries() const { return count.load(); }
    // Waits until more than `seen` queries have come; false after `timeout`.
    bool waitForQuery(unsigned seen, std::chrono::milliseconds timeout) const;
    // The addresses it listens on.
    const std::vector<std::string>& addresses() const { return listening; }
    const std::string& error() const { return lastError; }

private:
    void listen();

    std::vector<int> sockets;
    std::vector<std::string> listening;
    int stopPipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<unsigned> count{0};
    std::string lastError;
};

} // namespace testsupport
