// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC control listener against real datagrams on 127.0.0.1: what each
// message does to the controls, that a tap keeps its arrival time, and that
// bad input (unknown addresses, wrong arguments, bytes that are not OSC, a
// flood of them) is ignored with a bounded log while good messages still act.

#include "sync/OscListener.h"
#include "control/RecordingControls.h"
#include "sync/ListenEndpoint.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class OscControl : public ::testing::Test {
public: // the case table's senders reach in
    void SetUp() override
    {
        clock.set(5000);
        std::string error;
        ASSERT_TRUE(listener.start("127.0.0.1:0", error)) << error;
        ASSERT_GT(listener.port(), 0);
        target = lo_address_new("127.0.0.1", std::to_string(listener.port()).c_str());
        raw = socket(AF_INET, SOCK_DGRAM, 0);
    }
    void TearDown() override
    {
        listener.stop();
        lo_address_free(target);
        close(raw);
    }

    void sendRaw(const void* bytes, size_t size)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(listener.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(raw, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Waits until the listener has dealt with `count` datagrams in all.
    void waitForDatagrams(uint64_t count)
    {
        for (int i = 0; i < 1000 && listener.handled() + listener.ignored() < count; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(listener.handled() + listener.ignored(), count);
    }

    std::vector<std::string> logged()
    {
        std::lock_guard guard(logMutex);
        return lines;
    }

    SimulatedClock clock;
    RecordingControls controls;
    std::mutex logMutex;
    std::vector<std::string> lines;
    OscListener listener{controls, clock, [this](const std::string& line) {
                             std::lock_guard guard(logMutex);
                             lines.push_back(line);
                         }};
    lo_address target = nullptr;
    int raw = -1;
};

TEST_F(OscControl, EachAddressActsOnItsControl)
{
    lo_send(target, "/ritmolino/halve", "");
    lo_send(target, "/ritmolino/double", "");
    lo_send(target, "/ritmolino/earlier", "");
    lo_send(target, "/ritmolino/later", "");
    lo_send(target, "/ritmolino/lock", "i", 1);
    lo_send(target, "/ritmolino/lock", "i", 0);
    lo_send(target, "/ritmolino/sample", "i", 7);
    lo_send(target, "/ritmolino/sample", "i", 0);
    waitForDatagrams(8);
    EXPECT_EQ(controls.calls(), (std::vector<std::string>{"halve", "double", "earlier", "later", "lock on", "lock off",
                                                          "sample on", "sample off"}));
    EXPECT_EQ(listener.ignored(), 0u);
    EXPECT_TRUE(logged().empty());
}

// The tap is stamped when its packet arrives, on the clock given; a clock
// moved afterwards does not move the tap.
TEST_F(OscControl, ATapKeepsTheTimeItsPacketArrived)
{
    clock.set(123456);
    lo_send(target, "/ritmolino/tap", "");
    waitForDatagrams(1);
    clock.set(999999);
    clock.set(200000);
    lo_send(target, "/ritmolino/tap", "");
    waitForDatagrams(2);
    EXPECT_EQ(controls.calls(), (std::vector<std::string>{"tap@123456", "tap@200000"}));
}

TEST_F(OscControl, BadMessagesAreIgnoredWithOneLineEachAndTheListenerGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(OscControl&)> send;
        const char* logSays;
    } cases[] = {
        {"unknown address", [](OscControl& t) { lo_send(t.target, "/ritmolino/explode", ""); }, "unknown address"},
        {"lock without argument", [](OscControl& t) { lo_send(t.target, "/ritmolino/lock", ""); }, "one int"},
        {"lock with a float", [](OscControl& t) { lo_send(t.target, "/ritmolino/lock", "f", 1.0f); }, "one int"},
        {"sample with a string", [](OscControl& t) { lo_send(t.target, "/ritmolino/sample", "s", "on"); }, "one int"},
        {"tap with an argument", [](OscControl& t) { lo_send(t.target, "/ritmolino/tap", "i", 1); }, "no arguments"},
        {"halve with two", [](OscControl& t) { lo_send(t.target, "/ritmolino/halve", "ii", 1, 2); }, "no arguments"},
        {"plain text", [](OscControl& t) { t.sendRaw("hello there", 11); }, "not an OSC message"},
        {"truncated message", [](OscControl& t) { t.sendRaw("/ritmolino/lock\0,i\0\0\0", 20); }, "not an OSC message"},
        {"empty datagram", [](OscControl& t) { t.sendRaw("", 0); }, "not an OSC message"},
    };
    uint64_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.send(*this);
        waitForDatagrams(++sent);
        ASSERT_EQ(logged().size(), sent);
        EXPECT_NE(logged().back().find(c.logSays), std::string::npos) << logged().back();
    }
    EXPECT_TRUE(controls.calls().empty());
    lo_send(target, "/ritmolino/halve", "");
    waitForDatagrams(sent + 1);
    EXPECT_EQ(controls.calls(), std::vector<std::string>{"halve"});
}

// Ten thousand bad packets within one second of the program's clock: the log
// stays a few lines long and says how many it left out, and the control that
// follows still acts.
TEST_F(OscControl, AFloodOfBadPacketsIsCountedNotLoggedLineByLine)
{
    constexpr int kFlood = 10000;
    const char junk[] = "\x01\x02garbage";
    for (int i = 0; i < kFlood; ++i) {
        sendRaw(junk, sizeof junk);
        if (i % 500 == 499) // the socket's buffer is finite; let the listener keep up
            std::this_thread::sleep_for(2ms);
    }
    // Loopback drops what does not fit the receive buffer; wait until the
    // rest has been read.
    for (uint64_t before = ~0ull; listener.ignored() != before;) {
        before = listener.ignored();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(listener.ignored(), uint64_t(kFlood / 4));
    EXPECT_LE(logged().size(), size_t(OscListener::kLogLinesPerSecond));
    lo_send(target, "/ritmolino/lock", "i", 1);
    for (int i = 0; i < 1000 && controls.calls().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(controls.calls(), std::vector<std::string>{"lock on"});
    clock.advance(1000); // the next second's first line reports the rest
    listener.stop();
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find("more packets ignored"), std::string::npos) << logged().back();
}

TEST(ListenEndpointText, PortOrHostAndPortAreAcceptedAnythingElseIsRefusedWithAReason)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"9001", true, "", 9001},
        {"0", true, "", 0},
        {"127.0.0.1:9001", true, "127.0.0.1", 9001},
        {"localhost:65535", true, "localhost", 65535},
        {"", false, "", 0},
        {"abc", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {":9001", false, "", 0},
        {"host:", false, "", 0},
        {"9001 ", false, "", 0},
        {"1234567", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListenEndpoint e;
        std::string error;
        EXPECT_EQ(ListenEndpoint::parse(c.text, e, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(e.host, c.host);
            EXPECT_EQ(e.port, c.port);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(OscListenerStart, APortInUseOrAnUnknownHostLeavesItOffWithAReason)
{
    SimulatedClock clock;
    RecordingControls controls;
    OscListener first(controls, clock, nullptr);
    std::string error;
    ASSERT_TRUE(first.start("127.0.0.1:0", error)) << error;
    OscListener second(controls, clock, nullptr);
    EXPECT_FALSE(second.start("127.0.0.1:" + std::to_string(first.port()), error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    EXPECT_EQ(second.port(), 0);
    error.clear();
    EXPECT_FALSE(second.start("no-such-host.invalid:9001", error));
    EXPECT_FALSE(error.empty());
}

} // namespace
