// SPDX-License-Identifier: GPL-3.0-or-later
// MidiOutput against the system's real PortMidi. Build machines and CI have no
// MIDI system (no ALSA sequencer), which is exactly the case the program must
// survive: open fails with an error code, and nothing crashes afterwards.

#include "midi/FakeMidiLog.h"
#include "midi/MidiOutput.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

namespace {

// ALSA reports the missing sequencer on stderr; the failure itself is what we check.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

class MidiOutputOnSystemPortMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fakeMidiDoubleLoaded()) << "this test is meant for the real PortMidi";
        snd_lib_error_set_handler(ignoreAlsaError);
    }
    void TearDown() override { snd_lib_error_set_handler(nullptr); }
};

TEST_F(MidiOutputOnSystemPortMidi, OpenFailsCleanlyWithoutAnyOutputDevice)
{
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    const bool hasOutput = Pm_GetDefaultOutputDeviceID() != pmNoDevice;
    Pm_Terminate();
    if (hasOutput)
        GTEST_SKIP() << "this machine has a MIDI output device";

    MidiOutput port;
    EXPECT_EQ(port.open(), pmHostError);
    EXPECT_EQ(port.stream, nullptr);
    EXPECT_TRUE(port.devices.empty());

    // What the rest of the program may still do with the port must be harmless.
    EXPECT_EQ(port.send(0x00643C90), pmBadPtr);
    const int reopened = port.reopen(0);
    EXPECT_NE(reopened, 0);
    EXPECT_EQ(port.stream, nullptr);
    // The failed open is the reason every later send is dropped for.
    EXPECT_EQ(port.send(0x00003C80), reopened);
    EXPECT_EQ(port.sendError(), reopened);
    EXPECT_NE(port.sendErrorText(), "");
    EXPECT_EQ(port.shutdown(), 0);
}

TEST_F(MidiOutputOnSystemPortMidi, OpenListsAndOpensTheDefaultWhenTheSystemHasOne)
{
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    const int defaultId = Pm_GetDefaultOutputDeviceID();
    Pm_Terminate();
    if (defaultId == pmNoDevice)
        GTEST_SKIP() << "this machine has no MIDI output device";

    MidiOutput port;
    EXPECT_EQ(port.open(), 0);
    EXPECT_NE(port.stream, nullptr);
    EXPECT_EQ(port.deviceId, defaultId);
    EXPECT_FALSE(port.devices.empty());
    EXPECT_EQ(port.shutdown(), 0);
}

} // namespace
