// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Timing row (predicted beats, output offset, MIDI clock) and
// what becomes of a note still sounding when the output changes or ends.
#include "FrameFixture.h"

#include "schedule/OutputTiming.h"

#include <wx/checkbox.h>

#include <algorithm>

namespace {

class FrameTimingTest : public FrameTest {
protected:
    wxCheckBox* check(int id) const { return control<wxCheckBox>(id); }

    // One tick after the block step raised the beat flag.
    void beatTick()
    {
        AnalysisSnapshot s;
        s.tracker.phase = 1.0f;
        s.beats = 1;
        analysis().publish(s, true);
        tick();
    }

    // "event device status data1" for the notes, opens and closes in the log.
    // The phase controller is left out: the window's own timer may tick
    // while the test waits for the window, and each tick sends it.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> out;
        for (const FakeMidiLogEntry& e : midi->log()) {
            if (e.event == "msg" && (e.status & 0xF0) == 0xB0)
                continue;
            if (e.event == "msg")
                out.push_back("msg " + std::to_string(e.device) + " " + std::to_string(e.status) + " " +
                              std::to_string(e.data1));
            else if (e.event == "close" || e.event == "open")
                out.push_back(e.event + " " + std::to_string(e.device));
        }
        return out;
    }
};

TEST_F(FrameTimingTest, TheTimingRowIsUsableWithAMidiDeviceAndEveryChangeIsStoredAtOnce)
{
    openMidi("");
    openFrame();
    for (int id : {ID_PREDICT, ID_OFFSET, ID_MIDI_CLOCK})
        EXPECT_FALSE(control<wxWindow>(id)->IsEnabled()) << id;
    closeFrame();
    midiOut.shutdown();

    openMidi();
    openFrame();
    for (int id : {ID_PREDICT, ID_OFFSET, ID_MIDI_CLOCK})
        EXPECT_TRUE(control<wxWindow>(id)->IsEnabled()) << id;
    setCheck(ID_PREDICT, true);
    spinTo(ID_OFFSET, -60);
    setCheck(ID_MIDI_CLOCK, true);
    const std::string text = settingsText();
    EXPECT_NE(text.find("[Timing]\nPredict=1\nOffsetMs=-60\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Clock=1"), std::string::npos) << text;
    EXPECT_TRUE(outputTiming().predict.load());
    EXPECT_EQ(outputTiming().offsetMs.load(), -60);
    EXPECT_TRUE(outputTiming().midiClock.load());
}

TEST_F(FrameTimingTest, StoredTimingSettingsAreBroughtIntoRange)
{
    struct Case {
        const char* stored;
        bool predict;
        int offset;
        bool clock;
    };
    const Case cases[] = {
        {"[Timing]\nPredict=1\nOffsetMs=-60\n[MIDI]\nClock=1\n", true, -60, true},
        {"[Timing]\nPredict=7\nOffsetMs=-900\n[MIDI]\nClock=-1\n", true, -250, false},
        {"[Timing]\nPredict=yes\nOffsetMs=300\n[MIDI]\nClock=2\n", false, 250, true},
        {"", false, 0, false},
    };
    openMidi();
    for (const Case& c : cases) {
        writeSettings(c.stored);
        openFrame();
        EXPECT_EQ(check(ID_PREDICT)->GetValue(), c.predict) << c.stored;
        EXPECT_EQ(spin(ID_OFFSET)->GetValue(), c.offset) << c.stored;
        EXPECT_EQ(check(ID_MIDI_CLOCK)->GetValue(), c.clock) << c.stored;
        EXPECT_EQ(outputTiming().predict.load(), c.predict) << c.stored;
        EXPECT_EQ(outputTiming().offsetMs.load(), c.offset) << c.stored;
        EXPECT_EQ(outputTiming().midiClock.load(), c.clock) << c.stored;
        closeFrame();
    }
}

TEST_F(FrameTimingTest, WithPredictOnTheTickLeavesTheBeatNoteAndControllerToTheScheduler)
{
    openMidi();
    openFrame();
    setCheck(ID_PREDICT, true);
    newMessages();
    beatTick();
    tick();
    EXPECT_TRUE(newMessages().empty());
    setCheck(ID_PREDICT, false);
}

// The tick's note off is due three ticks after its note on; whatever takes
// the output away before then sends it at once, to the port it belongs to.
TEST_F(FrameTimingTest, ASoundingNoteEndsOnItsOwnPortWhenTheDeviceChangesSamplingStopsOrTheProgramQuits)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    beatTick();
    choose(ID_MIDI_DEVICE, "Synth A");
    auto t = trace();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(t.end() - 4, t.end()),
              (std::vector<std::string>{"msg 2 144 0", "msg 2 128 0", "close 2", "open 0"}));

    beatTick();
    setToggle(ID_SAMPLE, false);
    t = trace();
    EXPECT_EQ(std::vector<std::string>(t.end() - 2, t.end()), (std::vector<std::string>{"msg 0 144 0", "msg 0 128 0"}));
    auto noteOffs = [this] {
        const auto all = trace();
        return std::count(all.begin(), all.end(), "msg 0 128 0");
    };
    const auto offs = noteOffs();
    for (int i = 0; i < 4; ++i)
        tick();
    EXPECT_EQ(noteOffs(), offs) << "one note off, not a second one later";

    setToggle(ID_SAMPLE, true);
    beatTick();
    closeFrame();
    t = trace();
    EXPECT_EQ(std::vector<std::string>(t.end() - 2, t.end()), (std::vector<std::string>{"msg 0 144 0", "msg 0 128 0"}));
}

} // namespace
