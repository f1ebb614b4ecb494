// SPDX-License-Identifier: GPL-3.0-or-later
// The PortMidi test double itself: its device list syntax, its refusal of bad
// settings, and the real library's argument checks that tests of the port
// rely on.

#include "midi/FakeMidiLog.h"

#include <portmidi.h>
#include <porttime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test stops PortMidi at its end, because the library's state belongs to the whole process
// and the next test must start from its own device list. A FakeMidiSetup local to a test body is
// already destroyed when TearDown runs.
class PortMidiDouble : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against real devices.
    void SetUp() override { ASSERT_TRUE(fakeMidiDoubleLoaded()) << "the real PortMidi was loaded"; }
    // This runs even when an ASSERT left the body early, or when the test has already terminated
    // PortMidi.
    void TearDown() override { Pm_Terminate(); }
};

// Copies PortMidi's text into a string that outlives the local buffer. The tests call it right
// after the failing call, before another one can change the text.
std::string hostErrorText()
{
    char text[PM_HOST_ERROR_MSG_LEN];
    Pm_GetHostErrorText(text, sizeof text);
    return text;
}

TEST_F(PortMidiDouble, NamesTakeEscapedBytesAndFlagsMarkDefaultsAndFailures)
{
    // Entries are split at semicolons and numbered from 0. A semicolon inside a name must be
    // written %3B and a percent sign %25, so entry 0 reads "A;B %".
    FakeMidiSetup fake("inout:A%3BB %25;out*:;in*:Keys;out!:Broken");
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    ASSERT_EQ(Pm_CountDevices(), 4);
    EXPECT_STREQ(Pm_GetDeviceInfo(0)->name, "A;B %");
    EXPECT_TRUE(Pm_GetDeviceInfo(0)->input && Pm_GetDeviceInfo(0)->output);
    EXPECT_STREQ(Pm_GetDeviceInfo(1)->name, "");
    EXPECT_TRUE(Pm_GetDeviceInfo(2)->input && !Pm_GetDeviceInfo(2)->output);
    EXPECT_EQ(Pm_GetDeviceInfo(4), nullptr);
    EXPECT_EQ(Pm_GetDefaultOutputDeviceID(), 1);
    EXPECT_EQ(Pm_GetDefaultInputDeviceID(), 2);

    // A non-null starting value, never dereferenced, so the check below proves that the failed
    // open itself cleared the pointer.
    PortMidiStream* stream = reinterpret_cast<PortMidiStream*>(1);
    // Device 3 is listed like the others; its ! flag only takes effect when it is opened.
    EXPECT_EQ(Pm_OpenOutput(&stream, 3, nullptr, 100, nullptr, nullptr, 0), pmHostError);
    EXPECT_EQ(stream, nullptr);
    EXPECT_NE(hostErrorText(), "");
}

TEST_F(PortMidiDouble, BadSettingsFailInitialisationWithAReasonAndListNothing)
{
    // Each setting is paired with a fragment of the expected reason. Entries count from 0, so the
    // bad second one is "entry 1"; inout* claims both defaults, so a following in* is a duplicate.
    const std::pair<const char*, const char*> cases[] = {
        {"synth:A", "kind"},
        {"out A", "KIND:NAME"},
        {"out:A;outx:B", "entry 1"},
        {"out:100%", "hex digits"},
        {"out:%4G", "hex digits"},
        {"out:%00", "hex digits"},
        {"out*:A;out*:B", "second default"},
        {"inout*:A;in*:B", "second default"},
        {"out~:A", "kind"},
        {"out~2x:A", "kind"},
    };
    for (const auto& [devices, reason] : cases) {
        SCOPED_TRACE(devices);
        FakeMidiSetup fake(devices);
        EXPECT_EQ(Pm_Initialize(), pmHostError);
        // The reason is read before Pm_CountDevices, which can start PortMidi by itself.
        EXPECT_NE(hostErrorText().find(reason), std::string::npos);
        EXPECT_EQ(Pm_CountDevices(), 0);
        Pm_Terminate();
    }
    // The device list is valid this time, so only the log path can make initialisation fail.
    FakeMidiSetup fake("out:A");
    setenv("RITMOLINO_FAKE_MIDI_LOG", "/nonexistent-dir/midi.log", 1);
    EXPECT_EQ(Pm_Initialize(), pmHostError);
    EXPECT_NE(hostErrorText().find("/nonexistent-dir/midi.log"), std::string::npos);
}

// A synth that quits mid-set: its port takes N messages, then vanishes.
TEST_F(PortMidiDouble, ADeviceMarkedToGoAwayFailsEveryLaterWriteAndOpenUntilRestarted)
{
    FakeMidiSetup fake("out~2*:Quits;out:Stays");
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    EXPECT_EQ(Pm_GetDefaultOutputDeviceID(), 0) << "~N combines with the other flags";
    PortMidiStream* quits = nullptr;
    PortMidiStream* stays = nullptr;
    ASSERT_EQ(Pm_OpenOutput(&quits, 0, nullptr, 100, nullptr, nullptr, 0), pmNoError);
    ASSERT_EQ(Pm_OpenOutput(&stays, 1, nullptr, 100, nullptr, nullptr, 0), pmNoError);
    // Writes to the two devices alternate to show that the count is kept per device: 0x90 and 0x92
    // use up the two allowed, and 0x93 is the third.
    EXPECT_EQ(Pm_WriteShort(quits, 0, 0x90), pmNoError);
    EXPECT_EQ(Pm_WriteShort(stays, 0, 0x91), pmNoError);
    EXPECT_EQ(Pm_WriteShort(quits, 0, 0x92), pmNoError);
    EXPECT_EQ(Pm_WriteShort(quits, 0, 0x93), pmHostError);
    EXPECT_EQ(hostErrorText(), "device 0 went away");
    EXPECT_EQ(Pm_WriteShort(stays, 0, 0x94), pmNoError) << "only the marked device goes";

    // A vanished device's stream still closes normally; only writing and opening fail.
    ASSERT_EQ(Pm_Close(quits), pmNoError);
    EXPECT_EQ(Pm_OpenOutput(&quits, 0, nullptr, 100, nullptr, nullptr, 0), pmHostError);
    EXPECT_EQ(quits, nullptr);
    std::vector<int> statuses;
    for (const auto& e : fake.events("msg"))
        statuses.push_back(e.status);
    EXPECT_EQ(statuses, (std::vector<int>{0x90, 0x91, 0x92, 0x94})) << "a failed write is not logged";

    ASSERT_EQ(Pm_Close(stays), pmNoError);
    ASSERT_EQ(Pm_Terminate(), pmNoError);
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    // The same device opens again because restarting PortMidi resets its message count.
    EXPECT_EQ(Pm_OpenOutput(&quits, 0, nullptr, 100, nullptr, nullptr, 0), pmNoError) << "back after a restart";
    EXPECT_EQ(Pm_Close(quits), pmNoError);
}

TEST_F(PortMidiDouble, RefusesWhatTheRealLibraryRefuses)
{
    FakeMidiSetup fake("out:A;in:Keys");
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    PortMidiStream* first = nullptr;
    PortMidiStream* second = nullptr;
    ASSERT_EQ(Pm_OpenOutput(&first, 0, nullptr, 100, nullptr, nullptr, 0), pmNoError);
    // Device 0 is already open, and device 1 below is input only; both are refused with the same
    // code.
    EXPECT_EQ(Pm_OpenOutput(&second, 0, nullptr, 100, nullptr, nullptr, 0), pmInvalidDeviceId);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Pm_OpenOutput(&second, 1, nullptr, 100, nullptr, nullptr, 0), pmInvalidDeviceId);

    EXPECT_EQ(Pm_WriteShort(nullptr, 0, 0x90), pmBadPtr);
    EXPECT_EQ(Pm_Close(nullptr), pmBadPtr);
    ASSERT_EQ(Pm_Close(first), pmNoError);
    // Pm_Close takes the pointer by value, so first still holds the closed stream's address here
    // and in the next call.
    EXPECT_EQ(Pm_WriteShort(first, 0, 0x90), pmBadPtr);
    EXPECT_EQ(Pm_Close(first), pmBadPtr);
    EXPECT_TRUE(fake.events("msg").empty());
}

TEST_F(PortMidiDouble, TerminateEndsTheLogAndTheNextInitialisationRereadsTheSettings)
{
    {
        FakeMidiSetup fake("out:A");
        ASSERT_EQ(Pm_CountDevices(), 1); // starts PortMidi implicitly, as the real library does
        // Without this stop, the count of 3 below would still see the one-device list.
        Pm_Terminate();
        const auto log = fake.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].event, "init");
        EXPECT_EQ(log[1].event, "term");
        EXPECT_LE(log[0].timeMs, log[1].timeMs);
    }
    FakeMidiSetup fake("out:A;out:B;out:C");
    EXPECT_EQ(Pm_CountDevices(), 3);
}

// A time base the test moves by hand.
std::atomic<PmTimestamp> streamTime{0};
// The stream's time source. The value is atomic because the delivery thread may read it while the
// test changes it.
PmTimestamp readStreamTime(void*)
{
    return streamTime.load();
}

TEST_F(PortMidiDouble, TimedMessagesWaitForTheirStampPlusLatencyOnTheStreamsTimeBase)
{
    FakeMidiSetup fake("out:Timed;out:Untimed");
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    streamTime = 1000;
    PortMidiStream* timed = nullptr;
    PortMidiStream* untimed = nullptr;
    ASSERT_EQ(Pm_OpenOutput(&timed, 0, nullptr, 100, readStreamTime, nullptr, 5), pmNoError);
    ASSERT_EQ(Pm_OpenOutput(&untimed, 1, nullptr, 100, readStreamTime, nullptr, 0), pmNoError);

    EXPECT_EQ(Pm_WriteShort(timed, 1100, 0x01), pmNoError); // due at 1105
    EXPECT_EQ(Pm_WriteShort(timed, 1050, 0x02), pmNoError); // due at 1055: goes first
    EXPECT_EQ(Pm_WriteShort(timed, 0, 0x03), pmNoError);    // 0 is now: due at 1005
    // 900 + 5 is 905, already behind the clock, so the message is logged as due at 1000, the
    // current time.
    EXPECT_EQ(Pm_WriteShort(timed, 900, 0x04), pmNoError);  // passed: at once
    EXPECT_EQ(Pm_WriteShort(untimed, 5000, 0x05), pmNoError); // latency 0 ignores stamps
    // Reads the log afresh on each call, so the loop below can poll it.
    auto delivered = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : fake.events("msg"))
            out.emplace_back(e.status, e.dueMs);
        return out;
    };
    // With the clock held at 1000, even the message due at 1005 has to wait.
    EXPECT_EQ(delivered(), (std::vector<std::pair<int, int>>{{4, 1000}, {5, 1000}}));

    // 1060 is past 1005 and 1055 but short of 1105, so exactly one message stays queued.
    streamTime = 1060; // the delivery thread hands over what came due
    // The limit on the number of tries makes a missing delivery fail the check below instead of
    // hanging the test.
    for (int i = 0; i < 5000 && delivered().size() < 4; ++i)
        Pt_Sleep(1);
    EXPECT_EQ(delivered(), (std::vector<std::pair<int, int>>{{4, 1000}, {5, 1000}, {3, 1005}, {2, 1055}}));

    EXPECT_EQ(Pm_Close(timed), pmNoError); // closing delivers what is still queued
    const auto log = fake.log();
    ASSERT_GE(log.size(), 2u);
    // The other stream is still open, so the log ends with this stream's last message and then its
    // close.
    EXPECT_EQ(log[log.size() - 2].status, 1);
    EXPECT_EQ(log[log.size() - 2].dueMs, 1105);
    EXPECT_EQ(log.back().event, "close");
    Pm_Close(untimed);
}

TEST_F(PortMidiDouble, PortTimeCallsBackUntilStopped)
{
    // Static, so that the lambda can use it without a capture and still convert to the plain
    // function pointer Pt_Start takes.
    static std::atomic<int> calls{0};
    ASSERT_EQ(Pt_Start(1, [](PtTimestamp, void*) { ++calls; }, nullptr), ptNoError);
    EXPECT_TRUE(Pt_Started());
    EXPECT_EQ(Pt_Start(1, nullptr, nullptr), ptAlreadyStarted);
    for (int i = 0; i < 5000 && calls == 0; ++i)
        Pt_Sleep(1);
    EXPECT_GT(calls, 0);
    EXPECT_GE(Pt_Time(), 0);
    EXPECT_EQ(Pt_Stop(), ptNoError);
    EXPECT_FALSE(Pt_Started());
    EXPECT_EQ(Pt_Stop(), ptAlreadyStopped);
}

} // namespace
