// SPDX-License-Identifier: GPL-3.0-or-later
// A detached lookup thread and the state it shares with its owner. See
// HostLookup.h.

#include "sync/HostLookup.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> running{0};

} // namespace

// Written by the lookup thread until `done`, then read by the owner. Freed by
// whichever of the two lets go last.
struct HostLookup::Shared {
    std::atomic<bool> done{false};
    int error = 0;
    addrinfo* found = nullptr;
    ~Shared()
    {
        if (found)
            freeaddrinfo(found);
    }
};

int HostLookup::systemResolve(const std::string& host, const std::string& port, const addrinfo& hints,
                              addrinfo** found)
{
    return getaddrinfo(host.c_str(), port.c_str(), &hints, found);
}

HostLookup::HostLookup(const std::string& host, const std::string& port, Resolve resolve)
    : shared(std::make_shared<Shared>())
{
    if (running.fetch_add(1) >= kMaxRunning) {
        running.fetch_sub(1);
        shared->error = EAI_AGAIN;
        shared->done.store(true);
        return;
    }
    try {
        std::thread([state = shared, host, port, resolve = std::move(resolve)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo* found = nullptr;
            const int error = resolve(host, port, hints, &found);
            if (error == 0 && !found)
                state->error = EAI_NONAME;
            else
                state->error = error;
            if (error != 0 && found) {
                freeaddrinfo(found);
                found = nullptr;
            }
            state->found = found;
            state->done.store(true, std::memory_order_release);
            running.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        running.fetch_sub(1);
        shared->error = EAI_AGAIN;
        shared->done.store(true);
    }
}

HostLookup::~HostLookup() = default; // the thread holds its own share

bool HostLookup::done() const { return shared->done.load(std::memory_order_acquire); }

int HostLookup::error() const { return done() ? shared->error : EAI_INPROGRESS; }

addrinfo* HostLookup::take()
{
    if (!done())
        return nullptr;
    addrinfo* found = shared->found;
    shared->found = nullptr;
    return found;
}
