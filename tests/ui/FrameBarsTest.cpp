// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Bars row: beats per bar and the bar note restored clamped and
// handed on, chosen only while they may change, and what the tick does with
// the bar: the bar note on beat 1, its place in the status line.
#include "FrameFixture.h"

#include <wx/button.h>
#include <wx/statusbr.h>

namespace {

class FrameBarsTest : public FrameTest {
protected:
    wxString status() const { return frame->GetStatusBar()->GetStatusText(); }

    // One tick after a block step that counted a beat at this place in a bar of four.
    void beatTick(int beatInBar)
    {
        AnalysisSnapshot s;
        s.tracker.phase = 1.0f;
        s.tracker.tempoFound = true;
        s.tracker.beatInBar = beatInBar;
        s.beatsPerBar = 4;
        s.beats = ++beats;
        analysis().publish(s, true);
        tick();
    }

    uint64_t beats = 0;
};

TEST_F(FrameBarsTest, StoredBeatsPerBarAndBarNoteAreRestoredClampedAndHandedOn)
{
    struct Case {
        const char* stored;
        int beatsPerBar;
        int barNoteIndex; // 0: none
        bool findMeter = false;
    };
    const Case cases[] = {
        {"", 4, 0},
        {"[Analysis]\nBeatsPerBar=3\n[MIDI]\nBarNote=49\n", 3, 50},
        {"[Analysis]\nBeatsPerBar=40\n[MIDI]\nBarNote=300\n", 12, 128},
        {"[Analysis]\nBeatsPerBar=0\n[MIDI]\nBarNote=-7\n", 1, 0},
        {"[Analysis]\nBeatsPerBar=waltz\n", 4, 0},
        {"[Analysis]\nBeatsPerBar=3\nFindMeter=1\n", 3, 0, true},
        {"[Analysis]\nFindMeter=7\n", 4, 0, true},
    };
    openMidi();
    for (const Case& c : cases) {
        writeSettings(c.stored);
        openFrame();
        EXPECT_EQ(choice(ID_BEATS_PER_BAR)->GetSelection(), c.findMeter ? 12 : c.beatsPerBar - 1) << c.stored;
        EXPECT_EQ(choice(ID_BAR_NOTE)->GetSelection(), c.barNoteIndex) << c.stored;
        EXPECT_EQ(analysis().beatsPerBar(), c.beatsPerBar) << c.stored;
        EXPECT_EQ(analysis().findsMeter(), c.findMeter) << c.stored;
        closeFrame();
    }
    openFrame();
    chooseIndex(ID_BEATS_PER_BAR, 2);
    chooseIndex(ID_BAR_NOTE, 37);
    EXPECT_EQ(analysis().beatsPerBar(), 3);
    const std::string text = settingsText();
    EXPECT_NE(text.find("BeatsPerBar=3"), std::string::npos) << text;
    EXPECT_NE(text.find("BarNote=36"), std::string::npos) << text;

    // Auto finds the meter and keeps the number for when it is turned off.
    chooseIndex(ID_BEATS_PER_BAR, 12);
    EXPECT_TRUE(analysis().findsMeter());
    EXPECT_EQ(analysis().beatsPerBar(), 3);
    EXPECT_NE(settingsText().find("FindMeter=1"), std::string::npos) << settingsText();
    chooseIndex(ID_BEATS_PER_BAR, 4);
    EXPECT_FALSE(analysis().findsMeter());
    EXPECT_EQ(analysis().beatsPerBar(), 5);
}

TEST_F(FrameBarsTest, BeatsPerBarIsChosenWhileStoppedAndBarOneActsWhileSampling)
{
    openMidi();
    openFrame();
    EXPECT_TRUE(choice(ID_BEATS_PER_BAR)->IsEnabled());
    EXPECT_FALSE(control<wxButton>(ID_BAR_ONE)->IsEnabled());
    setToggle(ID_SAMPLE, true);
    EXPECT_FALSE(choice(ID_BEATS_PER_BAR)->IsEnabled());
    EXPECT_TRUE(control<wxButton>(ID_BAR_ONE)->IsEnabled());
    setToggle(ID_SAMPLE, false);
    EXPECT_TRUE(choice(ID_BEATS_PER_BAR)->IsEnabled());
    EXPECT_FALSE(control<wxButton>(ID_BAR_ONE)->IsEnabled());
}

// Without Predict the tick sends the beat note; the bar note goes with it on
// beat 1 only, on the beat channel, and ends with it.
TEST_F(FrameBarsTest, TheTickSendsTheBarNoteOnBeatOneAndShowsThePlaceInTheBar)
{
    openMidi();
    openFrame();
    chooseIndex(ID_BEAT_NOTE, 36);
    chooseIndex(ID_BAR_NOTE, 50); // note 49
    setToggle(ID_SAMPLE, true);
    const size_t before = midi->events("msg").size();
    beatTick(4);
    EXPECT_TRUE(status().EndsWith(" - Beat 4/4")) << status();
    beatTick(1);
    EXPECT_TRUE(status().EndsWith(" - Beat 1/4")) << status();
    for (int i = 0; i < 3; ++i)
        tick();
    std::vector<std::pair<int, int>> sent; // status, note of the note messages
    const auto log = midi->events("msg");
    for (size_t i = before; i < log.size(); ++i)
        if ((log[i].status & 0xE0) == 0x80)
            sent.emplace_back(log[i].status, log[i].data1);
    const std::vector<std::pair<int, int>> expected{{0x90, 36}, {0x90, 36}, {0x90, 49}, {0x80, 36}, {0x80, 49}};
    EXPECT_EQ(sent, expected);
}

} // namespace
