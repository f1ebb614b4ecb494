// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A resolver whose server never answers: every lookup handed to it waits until
// the test lets it go (or a minute passes) and then fails as a timeout would.
// Its state outlives the test object, since abandoned lookups run on after
// their owner; the destructor lets them all go.

#include "sync/HostLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class StallingResolver {
public:
    ~StallingResolver() { release(); }

    HostLookup::Resolve resolve() const
    {
        return [s = state](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
            std::unique_lock lock(s->mutex);
            ++s->asked;
            s->changed.notify_all();
            s->changed.wait_for(lock, std::chrono::minutes(1), [&] { return s->released; });
            return EAI_AGAIN;
        };
    }

    // True once `count` lookups have reached the resolver (hang guard 10 s).
    bool waitUntilAsked(int count = 1) const
    {
        std::unique_lock lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->asked >= count; });
    }

    int asked() const
    {
        std::lock_guard lock(state->mutex);
        return state->asked;
    }

    void release() const
    {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int asked = 0;
        bool released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};
