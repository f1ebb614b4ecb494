// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC output against a real liblo server in this process: the addresses,
// types and values a receiver gets, and what a target that cannot be reached
// does (a status message, no exception, the sync thread goes on), and that a
// host name whose lookup never ends holds up neither the sync thread nor quit.

#include "ScriptedRun.h"
#include "StallingResolver.h"
#include "sync/OscSender.h"
#include "sync/SyncOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A liblo server thread on a free UDP port that keeps every message.
class Receiver {
public:
    struct Message {
        std::string path;
        std::string types;
        std::vector<double> values;
    };

    Receiver()
    {
        server = lo_server_thread_new(nullptr, nullptr);
        lo_server_thread_add_method(server, nullptr, nullptr, &Receiver::handle, this);
        lo_server_thread_start(server);
    }
    ~Receiver() { lo_server_thread_free(server); }

    std::string url() const { return "osc.udp://127.0.0.1:" + std::to_string(lo_server_thread_get_port(server)) + "/"; }

    std::vector<Message> waitFor(size_t count)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                if (messages.size() >= count)
                    return messages;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    static int handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self)
    {
        auto* r = static_cast<Receiver*>(self);
        Message m{path, types, {}};
        // liblo's arguments are only four-byte aligned: copy them out.
        for (int i = 0; i < argc; ++i) {
            if (types[i] == 'i') {
                int32_t v;
                std::memcpy(&v, argv[i], sizeof v);
                m.values.push_back(double(v));
            } else {
                float v;
                std::memcpy(&v, argv[i], sizeof v);
                m.values.push_back(double(v));
            }
        }
        std::lock_guard lock(r->mutex);
        r->messages.push_back(m);
        return 0;
    }

    lo_server_thread server;
    std::mutex mutex;
    std::vector<Message> messages;
};

// The name server resolv.conf names, struck dumb: inside the test's own
// network namespace its address goes on loopback, and a socket there takes
// the queries and never answers, so the system resolver waits out its whole
// timeout. Where that cannot be done (outside a private namespace, without the
// right to add an address, no IPv4 name server) `unavailable` says why.
class SilentNameServer {
public:
    SilentNameServer()
    {
        if (struct if_nameindex* devices = if_nameindex()) {
            for (const struct if_nameindex* d = devices; d->if_index != 0; ++d)
                if (std::string(d->if_name) != "lo")
                    unavailable = "not in a network namespace of its own (" + std::string(d->if_name) + ")";
            if_freenameindex(devices);
        }
        if (!unavailable.empty())
            return;
        std::string address = "127.0.0.1"; // the resolver's choice when none is named
        std::ifstream conf("/etc/resolv.conf");
        for (std::string line; std::getline(conf, line);) {
            std::istringstream words(line);
            std::string key, value;
            if (words >> key >> value && key == "nameserver") {
                address = value;
                break;
            }
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(53);
        if (inet_pton(AF_INET, address.c_str(), &server.sin_addr) != 1) {
            unavailable = "the name server " + address + " is not IPv4";
            return;
        }
        if ((ntohl(server.sin_addr.s_addr) >> 24) != 127 &&
            std::system(("ip addr add " + address + "/32 dev lo 2>/dev/null").c_str()) != 0) {
            unavailable = "cannot put " + address + " on loopback";
            return;
        }
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            unavailable = "cannot take port 53 of " + address;
    }
    ~SilentNameServer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // True once a query has come in.
    bool asked(std::chrono::milliseconds within) const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, int(within.count())) == 1;
    }

    std::string unavailable;

private:
    int fd = -1;
};

TEST(OscOutput, AReceiverGetsBeatTempoConfidenceAndPhaseWithTheirTypes)
{
    Receiver receiver;
    SimulatedClock clock(0);
    AnalysisPipeline pipeline(clock);
    OutputTiming timing;
    ScriptedBeats script;
    script.bpm = 123.5f;
    SyncOutput sync(pipeline, timing, clock);
    sync.setOscTarget(receiver.url());
    for (uint32_t t = 0; t < 1600; ++t) // beats at 1000 and 1500, phases every 20 ms
        scriptedMillisecond(t, clock, pipeline, sync, script);
    // Sampling shows with the first block after the sync's first look (23 ms):
    // phases at 24, 44, ... 1584 ms.
    const auto messages = receiver.waitFor(79 + 6);
    std::vector<Receiver::Message> beats, tempos, confidences, phases;
    for (const auto& m : messages) {
        if (m.path == "/ritmolino/beat")
            beats.push_back(m);
        else if (m.path == "/ritmolino/tempo")
            tempos.push_back(m);
        else if (m.path == "/ritmolino/confidence")
            confidences.push_back(m);
        else if (m.path == "/ritmolino/phase")
            phases.push_back(m);
        else
            ADD_FAILURE() << "unexpected " << m.path;
    }
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0].types, "i");
    EXPECT_EQ(beats[0].values[0], 1.0);
    EXPECT_EQ(beats[1].values[0], 2.0);
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempos[0].types, "f");
    EXPECT_EQ(tempos[1].values[0], 123.5);
    ASSERT_EQ(confidences.size(), 2u);
    EXPECT_EQ(confidences[0].types, "fff");
    EXPECT_NEAR(confidences[0].values[0], 0.9, 1e-6);
    EXPECT_NEAR(confidences[0].values[1], 0.8, 1e-6);
    EXPECT_NEAR(confidences[0].values[2], 0.7, 1e-6);
    EXPECT_EQ(phases.size(), 79u);
    for (const auto& p : phases) {
        EXPECT_EQ(p.types, "f");
        EXPECT_GE(p.values[0], 0.0);
        EXPECT_LT(p.values[0], 1.0);
    }
    EXPECT_EQ(sync.statusText(), "");
}

TEST(OscOutput, ATargetThatCannotBeReachedIsReportedInTheStatusLineNotFatal)
{
    // A local UDP port nobody listens on: bound once, then let go.
    int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
    ::close(probe);
    const std::string refused = "osc.udp://127.0.0.1:" + std::to_string(ntohs(any.sin_port)) + "/";

    struct Case {
        std::string url;
        std::string says;
    };
    const Case cases[] = {
        {"osc.udp://no-such-host.invalid:9000/", "OSC: cannot send to osc.udp://no-such-host.invalid:9000/ ("},
        {refused, "OSC: cannot send to " + refused + " (Connection refused)"},
        {"not a url", "OSC: not an OSC target: not a url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SimulatedClock clock(0);
        AnalysisPipeline pipeline(clock);
        OutputTiming timing;
        ScriptedBeats script;
        SyncOutput sync(pipeline, timing, clock);
        sync.setOscTarget(c.url);
        // A host name resolves on the resolver's thread: keep stepping, in
        // real time too, until the sender has heard back (hang guard 20 s).
        const auto began = std::chrono::steady_clock::now();
        for (uint32_t t = 0; t < 1200 || (sync.statusText().find(" - OSC") == std::string::npos &&
                                          std::chrono::steady_clock::now() - began < std::chrono::seconds(20));
             ++t) {
            scriptedMillisecond(t, clock, pipeline, sync, script);
            if (t >= 1200)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(sync.statusText().rfind(" - " + c.says, 0), 0u) << sync.statusText();
    }
}

TEST(OscOutput, AHostNameIsLookedUpAndThenSentTo)
{
    Receiver receiver;
    std::string url = receiver.url();
    url.replace(url.find("127.0.0.1"), 9, "receiver.test");
    const HostLookup::Resolve resolve = [](const std::string& host, const std::string& port, const addrinfo& hints,
                                           addrinfo** found) {
        addrinfo exact = hints;
        exact.ai_flags |= AI_NUMERICHOST;
        return getaddrinfo(host == "receiver.test" ? "127.0.0.1" : host.c_str(), port.c_str(), &exact, found);
    };
    OscSender sender(url, resolve);
    // Sends wait for the lookup; the first phase after it goes out.
    std::vector<Receiver::Message> got;
    for (int t = 0; t < 10000 && got.empty(); ++t) {
        sender.phase(t, 0.25f);
        std::this_thread::sleep_for(1ms);
        got = receiver.waitFor(0);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].path, "/ritmolino/phase");
    EXPECT_EQ(sender.status(), "");
}

TEST(OscOutput, ASenderDroppedWhileTheSystemResolverWaitsForAnAnswerGoesAtOnce)
{
    SilentNameServer server;
    if (!server.unavailable.empty())
        GTEST_SKIP() << server.unavailable;
    auto sender = std::make_unique<OscSender>("osc.udp://stalls.example:9000/");
    sender->phase(0.0, 0.5f);
    if (!server.asked(5s))
        GTEST_SKIP() << "the resolver asks no name server for this name";
    const auto began = std::chrono::steady_clock::now();
    sender.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
}

TEST(OscOutput, ALookupThatNeverEndsHoldsUpNeitherTheSyncThreadNorQuit)
{
    // The sync thread changes or clears the target, or the program quits,
    // while the resolver sits on a name whose server never answers.
    enum class Then { Clear, Change, Quit };
    for (const Then then : {Then::Clear, Then::Change, Then::Quit}) {
        SCOPED_TRACE(int(then));
        StallingResolver resolver;
        Receiver receiver;
        SimulatedClock clock(0);
        AnalysisPipeline pipeline(clock);
        OutputTiming timing;
        ScriptedBeats script;
        auto sync = std::make_unique<SyncOutput>(
            pipeline, timing, clock,
            SyncOutput::Factories{nullptr, [resolve = resolver.resolve()](const std::string& url) {
                                      return std::make_unique<OscSender>(url, resolve);
                                  }});
        sync->setOscTarget("osc.udp://stalls.test:9000/");
        uint32_t t = 0;
        for (; t < 100; ++t) // sampling, and the first phase asks for the name
            scriptedMillisecond(t, clock, pipeline, *sync, script);
        ASSERT_TRUE(resolver.waitUntilAsked());

        const auto began = std::chrono::steady_clock::now();
        if (then == Then::Quit) {
            sync.reset();
        } else {
            sync->setOscTarget(then == Then::Clear ? "" : receiver.url());
            for (const uint32_t end = t + 10; t < end; ++t)
                scriptedMillisecond(t, clock, pipeline, *sync, script);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
        if (then == Then::Change) {
            for (const uint32_t end = t + 100; t < end; ++t)
                scriptedMillisecond(t, clock, pipeline, *sync, script);
            EXPECT_FALSE(receiver.waitFor(1).empty()) << "the new target gets the phase";
        }
    }
}

} // namespace
