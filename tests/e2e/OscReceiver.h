// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An OSC receiver inside the test process, as other software on the network
// would listen to the program: a liblo server thread on a free UDP port that
// keeps every message with its time of arrival on the steady clock (the
// clock of the MIDI double's log and of JackPlayer). Arrival times carry the
// sender's and the network's delay, which is what a receiver sees.

#include "E2eProgram.h"

#include <lo/lo.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace e2e {

class OscReceiver {
public:
    struct Message {
        double atMs;
        std::string path;
        std::vector<double> values;
    };
    OscReceiver()
    {
        server = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_thread_add_method(server, nullptr, nullptr, &OscReceiver::handle, this);
        lo_server_thread_start(server);
    }
    ~OscReceiver() { lo_server_thread_free(server); }
    int port() const { return lo_server_thread_get_port(server); }
    std::vector<Message> all()
    {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    static int handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        auto* r = static_cast<OscReceiver*>(self);
        Message m{monotonicMs(std::chrono::steady_clock::now()), path, {}};
        for (int i = 0; i < argc; ++i)
            m.values.push_back(types[i] == 'i' ? double(argv[i]->i) : double(argv[i]->f));
        std::lock_guard lock(r->mutex);
        r->messages.push_back(std::move(m));
        return 0;
    }
    lo_server_thread server;
    std::mutex mutex;
    std::vector<Message> messages;
};

} // namespace e2e
