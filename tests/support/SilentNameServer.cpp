// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SilentNameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Interfaces of this process's network namespace, from the kernel's table.
std::vector<std::string> interfaces()
{
    std::ifstream dev("/proc/self/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(dev, line)) {
        // The table's two heading lines hold no colon and are skipped. A row such as "    lo: 1500
        // ..." is cut at the colon, and extracting a word from the rest drops the padding, leaving
        // "lo".
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream name(line.substr(0, colon));
        std::string n;
        name >> n;
        names.push_back(n);
    }
    return names;
}

// The resolver's name servers; 127.0.0.1 when the file names none, as the C
// library assumes then.
std::vector<std::string> nameServers()
{
    std::ifstream conf("/etc/resolv.conf");
    std::vector<std::string> servers;
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key, address;
        if (words >> key >> address && key == "nameserver")
            servers.push_back(address);
    }
    if (servers.empty())
        servers.push_back("127.0.0.1");
    return servers;
}

} // namespace

SilentNameServer::~SilentNameServer()
{
    // The thread is joinable only after a start() that succeeded. The byte wakes listen() from a
    // poll that has no timeout, and joining comes before the closes so that the thread never polls
    // a descriptor already closed.
    if (thread.joinable()) {
        const char stop = 0;
        (void)!::write(stopPipe[1], &stop, 1);
        thread.join();
    }
    // A start() that failed halfway leaves the sockets it had bound here, so they are closed even
    // when no thread ran.
    for (int fd : sockets)
        ::close(fd);
    for (int fd : stopPipe)
        if (fd >= 0)
            ::close(fd);
}

bool SilentNameServer::start()
{
    const auto names = interfaces();
    // The list must be exactly "lo": an empty one, as when the table cannot be read, is refused
    // too. This comes first because the loop below changes the interface's addresses.
    if (names != std::vector<std::string>{"lo"}) {
        lastError = "not in a private network namespace (interfaces other than lo are up)";
        return false;
    }
    for (const std::string& address : nameServers()) {
        // Both pointers view this one zeroed buffer, which is large enough for either family; the
        // parser that accepts the text decides which family and length bind() gets.
        sockaddr_storage where{};
        socklen_t length = 0;
        bool v6 = false;
        auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
        if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
            in4->sin_family = AF_INET;
            in4->sin_port = htons(53);
            length = sizeof(*in4);
        } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(53);
            length = sizeof(*in6);
            v6 = true;
        } else {
            continue; // a scoped or malformed entry: the resolver skips it too
        }
        // The namespace is the test's own, so its loopback may take any
        // address; one it has already is no error.
        const std::string add = std::string("ip ") + (v6 ? "-6 " : "") + "addr add " + address +
                                (v6 ? "/128" : "/32") + " dev lo 2>/dev/null";
        (void)!std::system(add.c_str());
        // The result of the ip command is ignored, so bind() is what decides whether the address
        // can be used.
        const int fd = ::socket(where.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), length) != 0) {
            lastError = "cannot listen on " + address + " port 53: " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        sockets.push_back(fd);
        listening.push_back(address);
    }
    if (sockets.empty()) {
        lastError = "/etc/resolv.conf names no name server this can stand in for";
        return false;
    }
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
        lastError = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Started last, once the pipe and all sockets exist: listen() reads them without a lock, and
    // afterwards the two threads share only the atomic count.
    thread = std::thread([this] { listen(); });
    return true;
}

void SilentNameServer::listen()
{
    // The stop pipe takes index 0, so the sockets begin at index 1 in the loop below.
    std::vector<pollfd> polled{{stopPipe[0], POLLIN, 0}};
    for (int fd : sockets)
        polled.push_back({fd, POLLIN, 0});
    for (;;) {
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR)
            return;
        if (polled[0].revents)
            return;
        for (size_t i = 1; i < polled.size(); ++i) {
            if (!(polled[i].revents & POLLIN))
                continue;
            char query[512];
            // Receiving takes the datagram off the queue; left there, it would make poll() return
            // at once forever. A query longer than the buffer is cut short but still counts once.
            if (::recv(polled[i].fd, query, sizeof query, 0) >= 0)
                count.fetch_add(1);
        }
    }
}

// Counts datagrams, not lookups, so one lookup may add several. With seen = 2 it returns at the
// third; the count is tested before the deadline, so a query already received succeeds even with a
// zero timeout.
bool SilentNameServer::waitForQuery(unsigned seen, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count.load() <= seen) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
