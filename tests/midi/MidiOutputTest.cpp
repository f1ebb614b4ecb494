// SPDX-License-Identifier: GPL-3.0-or-later
// MidiOutput against the PortMidi test double: made-up devices, and every
// open, close and message read back from the double's log.

#include "midi/FakeMidiLog.h"
#include "midi/MidiOutput.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class MidiOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fakeMidiDoubleLoaded())
            << "the real PortMidi was loaded; run with LD_LIBRARY_PATH set to the double's directory";
    }
    // Leaves PortMidi stopped for the next test even when this one failed half-way.
    void TearDown() override { Pm_Terminate(); }
};

struct ListingCase {
    const char* devices;
    std::map<std::wstring, int> expected;
};

TEST_F(MidiOutputTest, ListsOutputDevicesByReadableNameWithTheHigherIdWinning)
{
    const std::vector<ListingCase> cases = {
        {"out:Synth A;in:Keys;inout:Both", {{L"Synth A", 0}, {L"Both", 2}}},
        // An input with an output's name must not take the output's entry.
        {"out:Synth;in:Synth", {{L"Synth", 0}}},
        {"in:Synth;out:Synth", {{L"Synth", 1}}},
        {"out:Dup;out:Other;out:Dup", {{L"Dup", 2}, {L"Other", 1}}},
        {"out:Caf%C3%A9", {{L"Caf\u00E9", 0}}},
        {"out:Caf%E9 Synth", {{L"Caf\uFFFD Synth", 0}}},
        {"out:%FF%FE", {{L"\uFFFD\uFFFD", 0}}},
        {"out:;out:", {{L"Unnamed MIDI output 0", 0}, {L"Unnamed MIDI output 1", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devices);
        FakeMidiSetup fake(c.devices);
        MidiOutput port;
        EXPECT_EQ(port.open(), 0);
        EXPECT_EQ(port.devices, c.expected);
        port.shutdown();
    }
}

TEST_F(MidiOutputTest, OpenOpensTheDefaultOutputWithTheSchedulingLatencyAndAHundredMessageBuffer)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"in:Keys;out:A;out:B", 1}, // the first output, when none is marked
        {"out:A;out*:B;out:C", 1},
        {"out:Only", 0},
    };
    for (const auto& [devices, defaultId] : cases) {
        SCOPED_TRACE(devices);
        FakeMidiSetup fake(devices);
        MidiOutput port;
        ASSERT_EQ(port.open(), 0);
        EXPECT_EQ(port.deviceId, defaultId);
        EXPECT_NE(port.stream, nullptr);
        const auto opens = fake.events("open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].device, defaultId);
        EXPECT_EQ(opens[0].result, 0);
        EXPECT_EQ(opens[0].bufferSize, 100);
        EXPECT_EQ(opens[0].latency, MidiOutput::kLatencyMs);
        port.shutdown();
    }
}

TEST_F(MidiOutputTest, OpenWithoutAnyOutputDeviceReturnsHostErrorAndOpensNothing)
{
    for (const char* devices : {"", "in:Keys;in:Pads"}) {
        SCOPED_TRACE(devices);
        FakeMidiSetup fake(devices);
        MidiOutput port;
        EXPECT_EQ(port.open(), -10000);
        EXPECT_EQ(port.stream, nullptr);
        EXPECT_EQ(port.deviceId, -1);
        EXPECT_TRUE(port.devices.empty());
        EXPECT_TRUE(fake.events("open").empty());
        port.shutdown();
    }
}

TEST_F(MidiOutputTest, OpenReportsFailuresOfStartingPortMidiAndOfOpeningTheDefault)
{
    {
        FakeMidiSetup fake("out:A");
        setenv("RITMOLINO_FAKE_MIDI_INIT_ERROR", std::to_string(pmInsufficientMemory).c_str(), 1);
        MidiOutput port;
        EXPECT_EQ(port.open(), pmInsufficientMemory);
        EXPECT_EQ(port.stream, nullptr);
        EXPECT_TRUE(port.devices.empty());
    }
    {
        FakeMidiSetup fake("out:A;out*!:Broken");
        MidiOutput port;
        EXPECT_EQ(port.open(), pmHostError);
        EXPECT_EQ(port.stream, nullptr);
        EXPECT_EQ(port.deviceId, 1);
        const auto opens = fake.events("open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].device, 1);
        port.shutdown();
    }
}

TEST_F(MidiOutputTest, ReopenClosesTheStreamBeforeOpeningEvenTheSameDevice)
{
    FakeMidiSetup fake("out:A;out:B");
    MidiOutput port;
    ASSERT_EQ(port.open(), 0);
    ASSERT_EQ(port.deviceId, 0);

    // The library refuses to open a device twice, so a missing close fails here.
    EXPECT_EQ(port.reopen(0), 0);
    EXPECT_EQ(port.reopen(1), 0);
    EXPECT_EQ(port.deviceId, 1);
    EXPECT_EQ(port.send(0x00403C90), 0);

    std::vector<std::string> trace;
    for (const auto& e : fake.log())
        if (e.event == "open" || e.event == "close" || e.event == "msg")
            trace.push_back(e.event + " " + std::to_string(e.device));
    EXPECT_EQ(trace, (std::vector<std::string>{"open 0", "close 0", "open 0", "close 0", "open 1", "msg 1"}));
    port.shutdown();
}

TEST_F(MidiOutputTest, AfterAFailedReopenSendsAreDroppedUntilAReopenSucceeds)
{
    struct Case {
        int id;
        int error;
    };
    // Fails to open, input only, out of range, none.
    for (const Case& c : {Case{1, pmHostError}, Case{2, pmInvalidDeviceId}, Case{7, pmInvalidDeviceId},
                          Case{-1, pmInvalidDeviceId}}) {
        SCOPED_TRACE(c.id);
        FakeMidiSetup fake("out:A;out!:Broken;in:Keys;out:C");
        MidiOutput port;
        ASSERT_EQ(port.open(), 0);

        EXPECT_EQ(port.reopen(c.id), c.error);
        EXPECT_EQ(port.stream, nullptr);
        EXPECT_EQ(port.deviceId, c.id);
        EXPECT_NE(port.send(0x00403C90), 0);
        EXPECT_NE(port.send(0x00003C80), 0);
        EXPECT_TRUE(fake.events("msg").empty());

        EXPECT_EQ(port.reopen(3), 0);
        EXPECT_EQ(port.send(0x007F01B0), 0);
        const auto messages = fake.events("msg");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].device, 3);
        port.shutdown();
    }
}

TEST_F(MidiOutputTest, SendPutsStatusAndDataBytesInTheLowThreeBytes)
{
    FakeMidiSetup fake("out:Synth");
    MidiOutput port;
    ASSERT_EQ(port.open(), 0);
    // note on, note off, controller at its top and bottom, on channels other than 1
    const std::vector<uint32_t> sent = {0x00643C90, 0x00003C83, 0x007F15BF, 0x000001B0};
    for (uint32_t message : sent)
        EXPECT_EQ(port.send(message), 0);

    const auto messages = fake.events("msg");
    ASSERT_EQ(messages.size(), sent.size());
    EXPECT_EQ(messages[0].status, 0x90);
    EXPECT_EQ(messages[0].data1, 60);
    EXPECT_EQ(messages[0].data2, 100);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(messages[i].message(), sent[i]) << "message " << i;
        EXPECT_EQ(messages[i].device, 0);
    }
    port.shutdown();
}

// Shutdown closes whatever stream is open (none, for no device or after a
// failed reopen), stops PortMidi and forgets the devices.
TEST_F(MidiOutputTest, ShutdownClosesAnOpenStreamIfAnyThenTerminatesAndForgetsTheDevices)
{
    struct Case {
        const char* name;
        const char* devices;
        int reopenTo; // -2: no reopen
        int openResult;
        std::vector<std::string> expectedTail; // the last events of the log
        size_t closes;
    };
    const Case cases[] = {
        {"a stream open", "out:A;out!:Broken", -2, 0, {"close", "term"}, 1},
        {"no device at all", "", -2, pmHostError, {"init", "term"}, 0},
        {"after a failed reopen", "out:A;out!:Broken", 1, 0, {"open", "term"}, 1}, // the one closed by the reopen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMidiSetup fake(c.devices);
        MidiOutput port;
        ASSERT_EQ(port.open(), c.openResult);
        if (c.reopenTo != -2) {
            ASSERT_NE(port.reopen(c.reopenTo), 0);
        }
        EXPECT_EQ(port.shutdown(), 0);
        EXPECT_EQ(port.stream, nullptr);
        EXPECT_TRUE(port.devices.empty());
        const auto log = fake.log();
        ASSERT_GE(log.size(), c.expectedTail.size());
        std::vector<std::string> tail;
        for (size_t i = log.size() - c.expectedTail.size(); i < log.size(); ++i)
            tail.push_back(log[i].event);
        EXPECT_EQ(tail, c.expectedTail);
        EXPECT_EQ(fake.events("close").size(), c.closes);
        EXPECT_EQ(fake.events("term").size(), 1u);
    }
}

// A synth that quits takes its port with it: the first failed write is kept
// with PortMidi's reason, later sends are dropped without reaching PortMidi,
// and a successful reopen clears it.
TEST_F(MidiOutputTest, AFailedWriteIsKeptAndLaterSendsAreDroppedUntilAReopenSucceeds)
{
    FakeMidiSetup fake("out~2*:Quits;out:Stays");
    MidiOutput port;
    ASSERT_EQ(port.open(), 0);
    EXPECT_EQ(port.sendError(), 0);
    EXPECT_EQ(port.sendErrorText(), "");
    EXPECT_EQ(port.send(0x00403C90), 0);
    EXPECT_EQ(port.send(0x00003C80), 0);
    EXPECT_EQ(port.send(0x007F01B0), pmHostError);
    EXPECT_EQ(port.sendError(), pmHostError);
    EXPECT_EQ(port.sendErrorText(), "PortMidi: `Host error': device 0 went away");
    EXPECT_EQ(port.send(0x000001B0), pmHostError) << "dropped with the same code";
    EXPECT_EQ(fake.events("msg").size(), 2u);

    // The vanished device cannot be opened again; its reason replaces the write's.
    EXPECT_EQ(port.reopen(0), pmHostError);
    EXPECT_EQ(port.sendError(), pmHostError);
    EXPECT_EQ(port.sendErrorText(), "PortMidi: `Host error': device 0 went away");

    EXPECT_EQ(port.reopen(1), 0);
    EXPECT_EQ(port.sendError(), 0);
    EXPECT_EQ(port.sendErrorText(), "");
    EXPECT_EQ(port.send(0x007F01B0), 0);
    const auto messages = fake.events("msg");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages.back().device, 1);
    port.shutdown();
}

} // namespace
