// SPDX-License-Identifier: GPL-3.0-or-later
// The host-name lookup off the sync thread: it hands over what the resolver
// found, its owner can drop it mid-lookup without waiting, and no more than a
// few lookups run at once however often a stalled one is abandoned.

#include "StallingResolver.h"
#include "sync/HostLookup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitUntilDone(const HostLookup& lookup)
{
    for (const auto began = Clock::now(); Clock::now() - began < 10s; std::this_thread::sleep_for(1ms))
        if (lookup.done())
            return true;
    return false;
}

TEST(HostLookup, HandsOverTheResolversAddressesOrItsError)
{
    // Names answer as numeric addresses, so no server is asked.
    const HostLookup::Resolve numeric = [](const std::string& host, const std::string& port, const addrinfo& hints,
                                           addrinfo** found) {
        addrinfo exact = hints;
        exact.ai_flags |= AI_NUMERICHOST;
        return getaddrinfo(host == "receiver.test" ? "127.0.0.1" : host.c_str(), port.c_str(), &exact, found);
    };
    HostLookup found("receiver.test", "9000", numeric);
    ASSERT_TRUE(waitUntilDone(found));
    EXPECT_EQ(found.error(), 0);
    addrinfo* list = found.take();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(found.take(), nullptr) << "handed over once";
    ASSERT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_socktype, SOCK_DGRAM);
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(ntohs(address->sin_port), 9000);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    freeaddrinfo(list);

    HostLookup missing("not-an-address", "9000", numeric);
    ASSERT_TRUE(waitUntilDone(missing));
    EXPECT_EQ(missing.error(), EAI_NONAME);
    EXPECT_EQ(missing.take(), nullptr);
}

TEST(HostLookup, ALookupDroppedWhileTheResolverStallsGoesAtOnce)
{
    StallingResolver resolver;
    auto lookup = std::make_unique<HostLookup>("stalls.test", "9000", resolver.resolve());
    ASSERT_TRUE(resolver.waitUntilAsked());
    EXPECT_FALSE(lookup->done());
    EXPECT_EQ(lookup->error(), EAI_INPROGRESS);
    const auto began = Clock::now();
    lookup.reset();
    EXPECT_LT(Clock::now() - began, 500ms);
}

TEST(HostLookup, StalledLookupsPastTheLimitFailAtOnceUntilOneEnds)
{
    StallingResolver resolver;
    std::vector<std::unique_ptr<HostLookup>> stalled;
    for (int i = 0; i < HostLookup::kMaxRunning; ++i)
        stalled.push_back(std::make_unique<HostLookup>("stalls.test", "9000", resolver.resolve()));
    stalled.clear(); // abandoned, and still running
    HostLookup refused("stalls.test", "9000", resolver.resolve());
    EXPECT_TRUE(refused.done());
    EXPECT_EQ(refused.error(), EAI_AGAIN);
    EXPECT_LE(resolver.asked(), HostLookup::kMaxRunning);

    // Once the stalled ones end, lookups run again.
    resolver.release();
    StallingResolver next;
    bool ran = false;
    for (const auto began = Clock::now(); !ran && Clock::now() - began < 10s; std::this_thread::sleep_for(1ms)) {
        HostLookup again("stalls.test", "9000", next.resolve());
        ran = !again.done() || again.error() != EAI_AGAIN;
    }
    EXPECT_TRUE(ran);
}

} // namespace
