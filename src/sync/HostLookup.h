// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One host-name lookup, run on a thread of its own so that whoever asked can
// keep its beats on time and can walk away at any moment: the destructor never
// waits. A lookup cannot be stopped once the resolver is on it (a name whose
// server never answers takes the resolver's whole timeout, 10 to 30 s), so an
// abandoned one runs on, detached, and frees its own result when it ends.
//
// The trade: a thread per lookup, and abandoned lookups may outlive their
// owner by that timeout. At most kMaxRunning run at once; past that a new one
// fails at once with EAI_AGAIN, and the owner tries again later.
//
// The resolver is getaddrinfo unless the caller passes another (tests pass
// one that stalls); what it returns is freed with freeaddrinfo.

#include <functional>
#include <memory>
#include <string>

#include <netdb.h>

class HostLookup {
public:
    using Resolve = std::function<int(const std::string& host, const std::string& port, const addrinfo& hints,
                                      addrinfo** found)>;
    // getaddrinfo, for UDP.
    static int systemResolve(const std::string& host, const std::string& port, const addrinfo& hints,
                             addrinfo** found);

    static constexpr int kMaxRunning = 8;

    // Starts looking up `host` and `port` for a UDP socket of any family.
    HostLookup(const std::string& host, const std::string& port, Resolve resolve = systemResolve);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    bool done() const;
    // Once done: 0 or an EAI_ code for gai_strerror.
    int error() const;
    // Once done without error: the addresses, the caller's to free with
    // freeaddrinfo; null on a second call.
    addrinfo* take();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};
