// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI control input through the PortMidi double's input side: bindings
// as text, learning a pad, a learned note tapping with its message's own
// time stamp, and a controller toggling Lock each time it crosses 64 upwards.

#include "midi/MidiControlInput.h"
#include "control/RecordingControls.h"
#include "midi/FakeMidiLog.h"
#include "platform/MillisecondClock.h"

#include <gtest/gtest.h>
#include <portmidi.h>

#include <atomic>
#include <fstream>

namespace {

using Action = MidiControlInput::Action;

TEST(ControlBindingText, ReadsWhatItWritesAndRefusesAnythingElse)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"ch 10 note 36", true},
        {"ch 1 cc 64", true},
        {"ch 16 cc 127", true},
        {"ch 1 note 0", true},
        {"ch 0 note 36", false},
        {"ch 17 note 36", false},
        {"ch 1 note 128", false},
        {"ch 1 cc -1", false},
        {"ch 1 key 36", false},
        {"note 36", false},
        {"", false},
        {"ch 1 note 36 x", false},
        {"channel 1 note 36", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto b = ControlBinding::parse(c.text);
        ASSERT_EQ(b.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(b->text(), c.text);
        }
    }
}

// Messages handed over as the input thread does, without a device.
TEST(MidiControlMessages, NotesAndUpwardControllerCrossingsTriggerTheirControls)
{
    SimulatedClock clock;
    RecordingControls controls;
    MidiControlInput input(controls, clock);
    input.bind(Action::Tap, ControlBinding::parse("ch 10 note 36"));
    input.bind(Action::Lock, ControlBinding::parse("ch 1 cc 64"));
    input.bind(Action::Sample, ControlBinding::parse("ch 1 note 60"));
    input.bind(Action::Halve, ControlBinding::parse("ch 2 cc 20"));
    input.bind(Action::BarOne, ControlBinding::parse("ch 10 note 38"));
    struct Step {
        uint32_t message;
        uint32_t stamp;
    } steps[] = {
        {0x99 | 36 << 8 | 100 << 16, 1000}, // ch 10 note on: tap
        {0x99 | 36 << 8 | 0 << 16, 1100},   // its note off as note on with velocity 0: nothing
        {0x89 | 36 << 8 | 64 << 16, 1150},  // a real note off: nothing
        {0x98 | 36 << 8 | 100 << 16, 1200}, // same note, other channel: nothing
        {0xB0 | 64 << 8 | 0 << 16, 1300},   // pedal up
        {0xB0 | 64 << 8 | 127 << 16, 1400}, // pedal down: lock toggles
        {0xB0 | 64 << 8 | 100 << 16, 1500}, // still down: nothing
        {0xB0 | 64 << 8 | 63 << 16, 1600},  // up
        {0xB0 | 64 << 8 | 64 << 16, 1700},  // down exactly at 64: lock toggles
        {0x90 | 60 << 8 | 1 << 16, 1800},   // sample toggles
        {0xB1 | 20 << 8 | 90 << 16, 1900},  // first value above 64 counts as a crossing from rest
        {0x99 | 36 << 8 | 127 << 16, 2000}, // tap again
        {0x99 | 38 << 8 | 90 << 16, 2100},  // bar 1, at its message's time
    };
    for (const Step& s : steps)
        input.handle(s.message, s.stamp);
    EXPECT_EQ(controls.calls(), (std::vector<std::string>{"tap@1000", "lock toggle", "lock toggle", "sample toggle",
                                                          "halve", "tap@2000", "bar one@2100"}));
}

// Through the double: a pad is learned for Tap, then taps with the time stamp
// of its own message; a controller mapped to Lock toggles it.
TEST(MidiControlInputDevice, LearnAPadThenItTapsAndAControllerTogglesLock)
{
    ASSERT_TRUE(fakeMidiDoubleLoaded()) << "run through ctest, which loads the PortMidi double";
    FakeMidiSetup setup("out:Synth;in:Pads;in:Pedal");
    const std::string inputFile = setup.logPath.string() + ".in";
    std::ofstream(inputFile).close();
    setenv("RITMOLINO_FAKE_MIDI_INPUT", inputFile.c_str(), 1);
    ASSERT_EQ(Pm_Initialize(), pmNoError);
    auto send = [&](const std::string& line) { std::ofstream(inputFile, std::ios::app) << line << "\n"; };

    RecordingControls controls;
    MidiControlInput input(controls, systemClock());
    std::string error;
    EXPECT_FALSE(input.start("No Such Pads", error));
    EXPECT_NE(error.find("No Such Pads"), std::string::npos) << error;
    ASSERT_TRUE(input.start("Pads", error)) << error;

    std::atomic<int> learned{0};
    std::string learnedText;
    input.learn(Action::Tap, [&](Action a, const ControlBinding& b) {
        EXPECT_EQ(a, Action::Tap);
        learnedText = b.text();
        learned = 1;
    });
    send("2 153 36 90 -1"); // the other input's message: not this stream's
    send("1 153 36 90 -1"); // ch 10 note 36 on the pads: learned, no tap
    for (int i = 0; i < 1000 && !learned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(learned.load(), 1);
    EXPECT_EQ(learnedText, "ch 10 note 36");
    ASSERT_TRUE(input.binding(Action::Tap));
    EXPECT_EQ(input.binding(Action::Tap)->text(), "ch 10 note 36");

    input.bind(Action::Lock, ControlBinding::parse("ch 1 cc 64"));
    send("1 153 36 90 123456");  // the pad: a tap at its message's time
    send("1 176 64 127 123500"); // the pedal down: Lock toggles
    send("1 176 64 0 123600");
    send("1 176 64 127 123700"); // and again
    EXPECT_EQ(controls.waitFor(3), (std::vector<std::string>{"tap@123456", "lock toggle", "lock toggle"}));

    input.stop();
    Pm_Terminate();
    unsetenv("RITMOLINO_FAKE_MIDI_INPUT");
    std::remove(inputFile.c_str());
}

} // namespace
