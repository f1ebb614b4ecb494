// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/JackClientWatch.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A handful of clients at most: PortAudio's, and a few in tests.
constexpr std::size_t capacity = 16;
constexpr std::size_t nameSize = 128;

// A client of this process, from its opening (or, for a client opened some
// other way, from its shutdown registration) until it is closed. It is found
// by the name its owner asked for: JACK gives a second "Ritmolino" of the
// machine the name "Ritmolino-01", but its owner still knows it by the first.
struct Watched {
    std::atomic<jack_client_t*> client{nullptr};
    // Read on libjack's thread while the owner's thread may change them.
    std::atomic<JackShutdownCallback> callback{nullptr};
    std::atomic<void*> argument{nullptr};
    char name[nameSize] = {};
    std::atomic<bool> shutDown{false};
    // Whether its owner registered a shutdown callback through the watch.
    bool registered = false;
    // Set while the owner takes the client down: notices are no longer
    // handed on. `delivering` counts notices being handed on right now.
    std::atomic<bool> quiet{false};
    std::atomic<int> delivering{0};
    // The owner's xrun callback, handed on behind the count of the server's
    // xruns; the count only grows, whichever client holds the entry.
    std::atomic<JackXRunCallback> xrunCallback{nullptr};
    std::atomic<void*> xrunArgument{nullptr};
    std::atomic<unsigned> xruns{0};
};

// The longest a client's owner waits for a notice being handed on to end.
constexpr auto noticePatience = std::chrono::seconds(1);

std::array<Watched, capacity> watched;
// Serialises registration and removal; never taken on libjack's threads.
std::mutex registry;

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

Watched* find(const jack_client_t* client)
{
    for (Watched& entry : watched)
        if (client && entry.client.load() == client)
            return &entry;
    return nullptr;
}

Watched* findByName(const char* name)
{
    for (Watched& entry : watched)
        if (entry.client.load() && entry.registered && std::strncmp(entry.name, name, nameSize) == 0)
            return &entry;
    return nullptr;
}

Watched* freeEntry()
{
    for (Watched& entry : watched)
        if (!entry.client.load())
            return &entry;
    return nullptr;
}

// On libjack's thread. The owner's callback (PortAudio's) touches state
// that the owner frees right after deactivating and closing the client, so
// it must not run once those have begun: counted in `delivering` before
// `quiet` is read, which quieten() sets before waiting for the count to drop.
void onShutdown(void* argument)
{
    auto* entry = static_cast<Watched*>(argument);
    entry->delivering.fetch_add(1);
    entry->shutDown = true;
    if (!entry->quiet.load())
        if (const JackShutdownCallback callback = entry->callback.load())
            callback(entry->argument.load());
    entry->delivering.fetch_sub(1);
}

// On the owner's thread, as it takes the client down: no notice reaches the
// owner from now on, and one on its way has arrived when this returns.
void quieten(jack_client_t* client)
{
    Watched* entry = nullptr;
    {
        std::lock_guard lock(registry);
        entry = find(client);
        if (entry)
            entry->quiet = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + noticePatience;
    while (entry && entry->delivering.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// On libjack's thread, as onShutdown: counted first, then handed on unless
// the owner is taking the client down.
int onXrun(void* argument)
{
    auto* entry = static_cast<Watched*>(argument);
    entry->delivering.fetch_add(1);
    entry->xruns.fetch_add(1, std::memory_order_relaxed);
    int result = 0;
    if (!entry->quiet.load())
        if (const JackXRunCallback callback = entry->xrunCallback.load())
            result = callback(entry->xrunArgument.load());
    entry->delivering.fetch_sub(1);
    return result;
}

bool gone(const jack_client_t* client)
{
    const Watched* entry = find(client);
    return entry && entry->shutDown;
}

} // namespace

namespace JackClientWatch {

bool watching(const char* clientName)
{
    std::lock_guard lock(registry);
    return findByName(clientName) != nullptr;
}

bool serverGone(const char* clientName)
{
    std::lock_guard lock(registry);
    const Watched* entry = findByName(clientName);
    return entry && entry->shutDown;
}

bool repeatShutdownNotice(const char* clientName)
{
    std::lock_guard lock(registry);
    Watched* entry = findByName(clientName);
    const JackShutdownCallback callback = entry ? entry->callback.load() : nullptr;
    if (!entry || !entry->shutDown || entry->quiet || !callback)
        return false;
    callback(entry->argument.load());
    return true;
}

unsigned periodFrames(const char* clientName)
{
    std::lock_guard lock(registry);
    const Watched* entry = findByName(clientName);
    if (!entry || entry->shutDown)
        return 0;
    static const auto bufferSize = reinterpret_cast<jack_nframes_t (*)(jack_client_t*)>(
        ::dlsym(RTLD_DEFAULT, "jack_get_buffer_size"));
    return bufferSize ? unsigned(bufferSize(entry->client.load())) : 0;
}

unsigned captureLatencyFrames(const char* clientName, const char* portName)
{
    std::lock_guard lock(registry);
    const Watched* entry = findByName(clientName);
    if (!entry || entry->shutDown)
        return 0;
    static const auto nameOf = reinterpret_cast<char* (*)(jack_client_t*)>(::dlsym(RTLD_DEFAULT, "jack_get_client_name"));
    static const auto portByName =
        reinterpret_cast<jack_port_t* (*)(jack_client_t*, const char*)>(::dlsym(RTLD_DEFAULT, "jack_port_by_name"));
    static const auto latencyRange = reinterpret_cast<void (*)(jack_port_t*, jack_latency_callback_mode_t,
                                                               jack_latency_range_t*)>(
        ::dlsym(RTLD_DEFAULT, "jack_port_get_latency_range"));
    if (!nameOf || !portByName || !latencyRange)
        return 0;
    jack_client_t* const client = entry->client.load();
    const char* const name = nameOf(client);
    if (!name)
        return 0;
    jack_port_t* const port = portByName(client, (std::string(name) + ":" + portName).c_str());
    if (!port)
        return 0;
    jack_latency_range_t range{0, 0};
    latencyRange(port, JackCaptureLatency, &range);
    return unsigned(range.min);
}

const std::atomic<unsigned>* xrunCount(const char* clientName)
{
    std::lock_guard lock(registry);
    const Watched* entry = findByName(clientName);
    return entry ? &entry->xruns : nullptr;
}

} // namespace JackClientWatch

extern "C" {

jack_client_t* jack_client_open(const char* clientName, jack_options_t options, jack_status_t* status, ...)
{
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    static const auto next = real<Open>("jack_client_open");
    if (!next) {
        if (status)
            *status = jack_status_t(JackFailure);
        return nullptr;
    }
    // The options say which of three optional strings follow, always in this
    // order; hand on those present, in the same order.
    const char* extra[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    va_list arguments;
    va_start(arguments, status);
    for (const int option : {JackServerName, JackLoadName, JackLoadInit})
        if (options & option)
            extra[count++] = va_arg(arguments, const char*);
    va_end(arguments);
    jack_client_t* const client = next(clientName, options, status, extra[0], extra[1], extra[2]);
    if (!client)
        return client;

    std::lock_guard lock(registry);
    Watched* entry = find(client);
    if (!entry)
        entry = freeEntry();
    if (!entry)
        return client;
    std::strncpy(entry->name, clientName ? clientName : "", nameSize - 1);
    entry->name[nameSize - 1] = '\0';
    entry->callback = nullptr;
    entry->argument = nullptr;
    entry->registered = false;
    entry->shutDown = false;
    entry->quiet = false;
    entry->xrunCallback = nullptr;
    entry->xrunArgument = nullptr;
    entry->client = client;
    return client;
}

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback function, void* arg)
{
    static const auto next = real<void (*)(jack_client_t*, JackShutdownCallback, void*)>("jack_on_shutdown");
    if (!next)
        return;
    std::lock_guard lock(registry);
    Watched* entry = find(client);
    if (!entry) {
        // Not opened through jack_client_open: known by the name JACK gave it.
        entry = freeEntry();
        if (!entry) {
            next(client, function, arg);
            return;
        }
        static const auto clientName = real<char* (*)(jack_client_t*)>("jack_get_client_name");
        const char* name = clientName ? clientName(client) : nullptr;
        std::strncpy(entry->name, name ? name : "", nameSize - 1);
        entry->name[nameSize - 1] = '\0';
    }
    entry->registered = true;
    entry->quiet = false;
    entry->callback = function;
    entry->argument = arg;
    entry->shutDown = false;
    entry->client = client;
    next(client, &onShutdown, entry);
}

int jack_set_xrun_callback(jack_client_t* client, JackXRunCallback function, void* arg)
{
    static const auto next = real<int (*)(jack_client_t*, JackXRunCallback, void*)>("jack_set_xrun_callback");
    if (!next)
        return -1;
    std::lock_guard lock(registry);
    Watched* entry = find(client);
    if (!entry)
        return next(client, function, arg);
    entry->xrunCallback = function;
    entry->xrunArgument = arg;
    return next(client, &onXrun, entry);
}

int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    static const auto next = real<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
    const int result = next ? next(client, port) : -1;
    return result != 0 && gone(client) ? 0 : result;
}

int jack_activate(jack_client_t* client)
{
    static const auto next = real<int (*)(jack_client_t*)>("jack_activate");
    {
        std::lock_guard lock(registry);
        if (Watched* entry = find(client))
            entry->quiet = false;
    }
    return next ? next(client) : -1;
}

// PortAudio destroys the lock its shutdown callback takes right after this.
int jack_deactivate(jack_client_t* client)
{
    static const auto next = real<int (*)(jack_client_t*)>("jack_deactivate");
    quieten(client);
    const int result = next ? next(client) : -1;
    return result != 0 && gone(client) ? 0 : result;
}

int jack_client_close(jack_client_t* client)
{
    static const auto next = real<int (*)(jack_client_t*)>("jack_client_close");
    quieten(client);
    // libjack frees the client even when its server cannot be told.
    const bool wasGone = gone(client);
    const int result = next ? next(client) : -1;
    {
        std::lock_guard lock(registry);
        if (Watched* entry = find(client)) {
            entry->client = nullptr;
            entry->callback = nullptr;
            entry->registered = false;
            entry->shutDown = false;
            entry->quiet = false;
        }
    }
    return result != 0 && wasGone ? 0 : result;
}

} // extern "C"
