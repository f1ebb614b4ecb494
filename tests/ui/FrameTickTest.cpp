// SPDX-License-Identifier: GPL-3.0-or-later
// The 20 ms tick, driven one tick at a time with the analysis outputs set by
// hand, and the MIDI it sends read back from the PortMidi double's log.
#include "FrameFixture.h"

#include "midi/MidiMessages.h"

#include <wx/statusbr.h>

namespace {

struct Message {
    int status, data1, data2;
    bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* os)
{
    *os << std::hex << "{0x" << m.status << std::dec << ", " << m.data1 << ", " << m.data2 << "}";
}

class FrameTickTest : public FrameTest {
protected:
    // Scripted values as a run that has heard onsets publishes them.
    static inline AnalysisSnapshot scripted = [] {
        AnalysisSnapshot s;
        s.tracker.tempoFound = true;
        return s;
    }();

    void SetUp() override
    {
        FrameTest::SetUp();
        openMidi();
        openFrame();
        set(/*phase*/ 0.0f);
        newMessages();
    }

    // Publishes scripted analysis values, as a block step would.
    static void set(float phase, float bpm = 120.0f, float tdc = 0.0f, float tc = 0.0f, float sc = 0.0f)
    {
        scripted.tracker.phase = phase;
        scripted.tracker.bpm = bpm;
        scripted.tracker.tempoConfidence = tdc;
        scripted.tracker.beatConfidence = tc;
        scripted.tracker.phaseConfidence = sc;
        analysis().publish(scripted, false);
    }

    // One tick; with `beat` the block step has raised the flag before it.
    std::vector<Message> tickWith(bool beat, float phase)
    {
        scripted.tracker.phase = phase;
        analysis().publish(scripted, beat);
        tick();
        std::vector<Message> sent;
        for (const FakeMidiLogEntry& e : newMessages()) {
            EXPECT_EQ(e.device, 2) << "sent to the chosen device";
            sent.push_back({e.status, e.data1, e.data2});
        }
        return sent;
    }
};

TEST_F(FrameTickTest, ABeatSendsNoteOnThenController127AndTheNoteOffThreeTicksLater)
{
    const Message noteOn{0x90, 0, 127}, noteOff{0x80, 0, 0}, atBeat{0xB0, 0, 127};
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{noteOn, atBeat}));
    EXPECT_FALSE(analysis().takeBeat()) << "the tick took the flag";
    EXPECT_EQ(tickWith(false, 0.75f), (std::vector<Message>{{0xB0, 0, 95}}));
    EXPECT_EQ(tickWith(false, 0.5f), (std::vector<Message>{{0xB0, 0, 63}}));
    EXPECT_EQ(tickWith(false, 0.25f), (std::vector<Message>{noteOff, {0xB0, 0, 31}}));
    EXPECT_EQ(tickWith(false, 0.2f), (std::vector<Message>{{0xB0, 0, 25}})) << "one note off per note on";
}

// Changing the beat note or channel within three ticks of a beat must not
// leave the note sounding: its note off keeps the channel and note it had.
TEST_F(FrameTickTest, TheNoteOffGoesToTheChannelAndNoteOfItsNoteOn)
{
    spinTo(ID_BEAT_CHANNEL, 3);
    chooseIndex(ID_BEAT_NOTE, 36);
    spinTo(ID_PHASE_CHANNEL, 16);
    spinTo(ID_PHASE_CONTROL, 7);
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{{0x92, 36, 127}, {0xBF, 7, 127}}));
    tickWith(false, 0.9f);
    spinTo(ID_BEAT_CHANNEL, 10);
    chooseIndex(ID_BEAT_NOTE, 38);
    tickWith(false, 0.8f);
    EXPECT_EQ(tickWith(false, 0.7f), (std::vector<Message>{{0x82, 36, 0}, {0xBF, 7, 88}}));
    // The next beat uses the new note, and so does its note off.
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{{0x99, 38, 127}, {0xBF, 7, 127}}));
    tickWith(false, 0.9f);
    tickWith(false, 0.8f);
    EXPECT_EQ(tickWith(false, 0.7f), (std::vector<Message>{{0x89, 38, 0}, {0xBF, 7, 88}}));

    // A beat inside the countdown of a note since changed ends that note first.
    tickWith(true, 1.0f);
    chooseIndex(ID_BEAT_NOTE, 40);
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{{0x89, 38, 0}, {0x99, 40, 127}, {0xBF, 7, 127}}));
}

TEST_F(FrameTickTest, ABeatInsideTheCountdownRestartsItAndTheEarlierNoteGetsNoOffOfItsOwn)
{
    const Message noteOn{0x90, 0, 127}, noteOff{0x80, 0, 0}, atBeat{0xB0, 0, 127};
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{noteOn, atBeat}));
    tickWith(false, 0.9f);
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{noteOn, atBeat})) << "countdown at 3: no note off yet";
    tickWith(false, 0.9f);
    tickWith(false, 0.8f);
    EXPECT_EQ(tickWith(false, 0.7f), (std::vector<Message>{noteOff, {0xB0, 0, 88}}));
    EXPECT_EQ(tickWith(false, 0.6f), (std::vector<Message>{{0xB0, 0, 76}}));

    // A beat exactly on the note-off tick sends the off first, then the new on.
    tickWith(true, 1.0f);
    tickWith(false, 0.9f);
    tickWith(false, 0.8f);
    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{noteOff, noteOn, atBeat}));
}

// The phase goes out as 14 bits (phase x 16384, truncated), clamped to
// 0..16383 and scaled to 0..127.
TEST_F(FrameTickTest, ThePhaseIsScaledTo127AndClampedAtBothEnds)
{
    struct Case {
        float phase;
        int sent;
    };
    for (const Case c : {Case{1.0f, 127}, Case{1.5f, 127}, Case{99999.0f / 16384.0f, 127},
                         Case{16383.0f / 16384.0f, 127}, Case{0.9999f, 126}, Case{0.5f, 63},
                         Case{129.0f / 16384.0f, 1}, Case{128.0f / 16384.0f, 0}, Case{0.0f, 0},
                         Case{-1.0f / 16384.0f, 0}, Case{-0.25f, 0}, Case{-3.0f, 0}})
        EXPECT_EQ(tickWith(false, c.phase), (std::vector<Message>{{0xB0, 0, c.sent}})) << "phase " << c.phase;
}

TEST_F(FrameTickTest, TheStatusLineTruncatesEveryFigure)
{
    capture.load = 0.4567;
    setToggle(ID_SAMPLE, true); // the fake reports its load only with a stream
    frame->GetStatusBar()->SetStatusText("");
    scripted.tracker.tempoFound = true; // before the first onset the tempo shows as --
    set(0.5f, 120.7f, 0.999f, 0.5f, 0.071f);
    tick();
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "BPM: 120 - TDC:  99% - TC:  50% - SC:   7% - CPU:  45%");
    set(0.5f, 180.0f, 1.0f, 1.0f, 1.0f);
    tick();
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "BPM: 180 - TDC: 100% - TC: 100% - SC: 100% - CPU:  45%");
}

// A synth that quits mid-set takes its port with it; here "Synth B" goes
// away after five messages.
TEST_F(FrameTickTest, WhenTheSynthGoesAwayTheStatusLineSaysSoTheAnalysisGoesOnAndChoosingADeviceSendsAgain)
{
    closeFrame();
    midiOut.shutdown();
    openMidi("out:Synth A;in:Keys;out*~5:Synth B");
    openFrame();
    newMessages();
    const wxString failed = "MIDI output failed (PortMidi: `Host error': device 2 went away); choose a MIDI "
                            "device to send again - ";
    const wxString figures = "BPM: 120 - TDC:   0% - TC:   0% - SC:   0% - CPU:   0%";

    EXPECT_EQ(tickWith(true, 1.0f), (std::vector<Message>{{0x90, 0, 127}, {0xB0, 0, 127}}));
    EXPECT_EQ(tickWith(false, 0.75f), (std::vector<Message>{{0xB0, 0, 95}}));
    EXPECT_EQ(tickWith(false, 0.5f), (std::vector<Message>{{0xB0, 0, 63}}));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), figures);
    // The note off is the fifth message; the controller after it fails.
    EXPECT_EQ(tickWith(false, 0.25f), (std::vector<Message>{{0x80, 0, 0}}));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), failed + figures);

    // The analysis goes on: the figures still change; nothing more is sent.
    set(0.5f, 131.0f, 0.5f);
    EXPECT_TRUE(tickWith(true, 1.0f).empty());
    EXPECT_FALSE(analysis().takeBeat()) << "the tick still takes the beat";
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(),
              failed + "BPM: 131 - TDC:  50% - TC:   0% - SC:   0% - CPU:   0%");

    // Choosing the vanished synth again cannot help, and the line keeps saying so.
    choose(ID_MIDI_DEVICE, "Synth B");
    tick();
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText().StartsWith("MIDI output failed (PortMidi: `Host error'"))
        << frame->GetStatusBar()->GetStatusText();

    // Another device takes over at once.
    choose(ID_MIDI_DEVICE, "Synth A");
    set(0.5f, 131.0f, 0.5f);
    tick();
    const auto sent = newMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, 0);
    EXPECT_EQ((Message{sent[0].status, sent[0].data1, sent[0].data2}), (Message{0xB0, 0, 63}));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "BPM: 131 - TDC:  50% - TC:   0% - SC:   0% - CPU:   0%");
    EXPECT_TRUE(shown.empty()) << "no box: the set goes on";
}

} // namespace
