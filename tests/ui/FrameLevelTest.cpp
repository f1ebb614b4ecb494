// SPDX-License-Identifier: GPL-3.0-or-later
// The window's gain row, tracker choice, level hint and keyboard shortcuts,
// among the frame fixture's doubles: stored settings and their clamping, what
// reaches the pipeline, the status line before the first onset and after five
// seconds of signal without one, and taps from the keyboard.
#include "FrameFixture.h"

#include <wx/checkbox.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

namespace {

class FrameLevelTest : public FrameTest {
protected:
    wxSpinCtrlDouble* gain() const { return control<wxSpinCtrlDouble>(ID_GAIN); }
    wxCheckBox* autoGain() const { return control<wxCheckBox>(ID_AUTO_GAIN); }
    wxString status() const { return frame->GetStatusBar()->GetStatusText(); }

    // Publishes a block's outputs at block time `ms`, then ticks once.
    void tickAt(uint32_t ms, float inputLevel, uint32_t lastOnsetMs = 0, bool tempoFound = false)
    {
        AnalysisSnapshot s;
        s.blockMs = ms;
        s.tracker.bpm = 120.0f;
        s.tracker.inputLevel = inputLevel;
        s.tracker.tempoFound = tempoFound;
        s.lastOnsetMs = lastOnsetMs;
        analysis().publish(s, false);
        tick();
    }
};

TEST_F(FrameLevelTest, StoredGainAutoAndTrackerAreRestoredClampedAndHandedToTheAnalysis)
{
    struct Case {
        const char* stored;
        double gain;
        bool autoGain;
        int tracker;
    };
    const Case cases[] = {
        {"", 0.0, false, 0},
        {"[Audio]\nGainDb=12.5\nAutoGain=1\n[Analysis]\nTracker=enhanced\n", 12.5, true, 1},
        {"[Audio]\nGainDb=75\nAutoGain=2\n[Analysis]\nTracker=fancy\n", 40.0, false, 0},
        {"[Audio]\nGainDb=-99\n", -20.0, false, 0},
        {"[Audio]\nGainDb=loud\n", 0.0, false, 0},
    };
    openMidi();
    for (const Case& c : cases) {
        writeSettings(c.stored);
        openFrame();
        EXPECT_DOUBLE_EQ(gain()->GetValue(), c.gain) << c.stored;
        EXPECT_EQ(autoGain()->GetValue(), c.autoGain) << c.stored;
        EXPECT_EQ(choice(ID_TRACKER)->GetSelection(), c.tracker) << c.stored;
        EXPECT_EQ(analysis().tracker(), c.tracker ? TrackerKind::Enhanced : TrackerKind::Classic) << c.stored;
        // The analysis runs at the restored gain.
        analysis().initAnalysis(44100);
        const std::vector<float> silence(1024, 0.0f);
        analysis().analyseBlock(silence.data());
        EXPECT_FLOAT_EQ(analysis().snapshot().gainDb, float(c.gain)) << c.stored;
        analysis().release();
        closeFrame();
    }
}

TEST_F(FrameLevelTest, ChangesAreStoredAtOnceAndTheTrackerIsChosenOnlyWhileNotSampling)
{
    openMidi();
    openFrame();
    gain()->SetValue(7.5);
    wxSpinDoubleEvent spun(wxEVT_SPINCTRLDOUBLE);
    spun.SetValue(7.5);
    send(spun, gain());
    setCheck(autoGain(), true);
    chooseIndex(ID_TRACKER, 1);
    const std::string text = settingsText();
    EXPECT_NE(text.find("GainDb=7.5"), std::string::npos) << text;
    EXPECT_NE(text.find("AutoGain=1"), std::string::npos) << text;
    EXPECT_NE(text.find("[Analysis]\nTracker=enhanced"), std::string::npos) << text;
    EXPECT_EQ(analysis().tracker(), TrackerKind::Enhanced);

    EXPECT_TRUE(choice(ID_TRACKER)->IsEnabled());
    setToggle(ID_SAMPLE, true);
    EXPECT_FALSE(choice(ID_TRACKER)->IsEnabled());
    EXPECT_TRUE(gain()->IsEnabled()) << "the gain may change while sampling";
    setToggle(ID_SAMPLE, false);
    EXPECT_TRUE(choice(ID_TRACKER)->IsEnabled());
}

TEST_F(FrameLevelTest, TheStatusLineShowsNoTempoBeforeTheFirstOnsetAndTheGainApplied)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    tickAt(1000, 0.0f);
    EXPECT_TRUE(status().StartsWith("BPM: -- - TDC:   0%")) << status();
    tickAt(1020, 0.0f, 1010, true);
    EXPECT_TRUE(status().StartsWith("BPM: 120 - TDC:   0%")) << status();

    AnalysisSnapshot s;
    s.gainDb = 23.5f;
    analysis().publish(s, false);
    tick();
    EXPECT_EQ(control<wxStaticText>(ID_GAIN_SHOWN)->GetLabel(), "+23.5 dB");
}

TEST_F(FrameLevelTest, FiveSecondsOfSignalWithoutAnOnsetSuggestTheGain)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    struct Step {
        uint32_t ms;
        float level;
        uint32_t lastOnset;
        bool hint;
    };
    const Step steps[] = {
        {1000, 0.0f, 0, false},    // silence never earns the hint
        {9000, 0.0f, 0, false},    //
        {10000, 0.2f, 0, false},   // signal from here on
        {14980, 0.2f, 0, false},   //
        {15000, 0.2f, 0, true},    // five seconds of it
        {15020, 0.2f, 15010, false}, // an onset ends it
        {20000, 0.2f, 15010, false},
        {20010, 0.2f, 15010, true},
        {20030, 0.0005f, 15010, false}, // the signal went: so does the hint
        {26000, 0.2f, 15010, false},
    };
    for (const Step& s : steps) {
        tickAt(s.ms, s.level, s.lastOnset);
        EXPECT_EQ(status().Contains("no onsets for 5 s"), s.hint) << s.ms << " ms: " << status();
    }
    EXPECT_TRUE(status().StartsWith("BPM: --"));
    // The hint fits the window as it opens: the status line is cut, not wrapped.
    wxStatusBar* bar = frame->GetStatusBar();
    tickAt(31000, 0.2f, 15010);
    EXPECT_TRUE(status().Contains("raise the Gain or tick Auto")) << status();
    EXPECT_LE(bar->GetTextExtent(status()).x, bar->GetClientSize().x - 10) << status();
    autoGain()->SetValue(true);
    tickAt(31020, 0.2f, 15010);
    EXPECT_TRUE(status().Contains("auto gain +0.0 dB")) << status();
    EXPECT_LE(bar->GetTextExtent(status()).x, bar->GetClientSize().x - 10) << status();
}

// The enhanced tracker counts no onsets and hears any level: after minutes
// of music its status line still shows the tempo and confidences.
TEST_F(FrameLevelTest, TheEnhancedTrackerNeverEarnsTheHint)
{
    openMidi();
    openFrame();
    choice(ID_TRACKER)->SetSelection(1);
    wxCommandEvent chosen(wxEVT_CHOICE, ID_TRACKER);
    chosen.SetInt(1);
    choice(ID_TRACKER)->GetEventHandler()->ProcessEvent(chosen);
    ASSERT_EQ(analysis().tracker(), TrackerKind::Enhanced);
    setToggle(ID_SAMPLE, true);
    for (uint32_t ms = 1000; ms <= 61000; ms += 10000) {
        tickAt(ms, 0.2f, 0, true);
        EXPECT_TRUE(status().StartsWith("BPM: 120 - TDC:")) << ms << " ms: " << status();
    }
}

// Real key presses through the X server: space on a focused button taps
// once and does not also press that button; T taps too; the letters reach
// their controls; and a tap carries the time at which its key was handled.
TEST_F(FrameLevelTest, KeysTapAtTheirOwnTimeAndDriveTheTempoControls)
{
    SimulatedClock frozen(100000);
    setSystemClock(&frozen);
    openMidi();
    openFrame();
    frame->Raise();
    processEvents();
    static std::vector<uint32_t> taps;
    taps.clear();
    analysis().histogram.setOnsetObserver([](void*, uint32_t t, float) { taps.push_back(t); }, nullptr);
    const std::vector<float> silence(1024, 0.0f);

    // Keys go where the pointer is (there is no window manager to give focus):
    // onto the plot, which does nothing with a click.
    wxUIActionSimulator keys;
    keys.MouseMove(frame->FindWindow(ID_FREQPLOT)->GetScreenRect().GetPosition() + wxPoint(20, 20));
    keys.MouseClick();
    processEvents();
    keys.Char('s');
    processEvents();
    ASSERT_TRUE(toggle(ID_SAMPLE)->GetValue()) << "S starts sampling";

    toggle(ID_LOCK)->SetFocus();
    processEvents();
    frozen.set(123456);
    keys.Char(' ');
    processEvents();
    frozen.set(123999);
    analysis().analyseBlock(silence.data());
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], 123456u) << "the time of the key, not of the block";
    EXPECT_FALSE(toggle(ID_LOCK)->GetValue()) << "space did not also press the focused Lock";

    keys.Char('t');
    processEvents();
    analysis().analyseBlock(silence.data());
    EXPECT_EQ(taps.size(), 2u);

    const double period = analysis().beatClock.periodMs;
    keys.Char('h');
    processEvents();
    analysis().analyseBlock(silence.data());
    EXPECT_DOUBLE_EQ(analysis().beatClock.periodMs, 2 * period);
    keys.Char('d');
    processEvents();
    analysis().analyseBlock(silence.data());
    EXPECT_DOUBLE_EQ(analysis().beatClock.periodMs, period);
    keys.Char('l');
    processEvents();
    EXPECT_TRUE(toggle(ID_LOCK)->GetValue());

    keys.Char('s');
    processEvents();
    EXPECT_FALSE(toggle(ID_SAMPLE)->GetValue()) << "S stops sampling";
    keys.Char(' ');
    processEvents();
    EXPECT_EQ(taps.size(), 2u) << "no taps while not sampling";
}

TEST_F(FrameLevelTest, EveryTempoControlNamesItsKeyInItsTooltip)
{
    openMidi();
    openFrame();
    const struct {
        int id;
        const char* key;
    } cases[] = {{ID_SAMPLE, "(S)"}, {ID_LOCK, "(L)"},         {ID_TAP, "(Space or T)"}, {ID_HALVE, "(H)"},
                 {ID_DOUBLE, "(D)"}, {ID_NUDGE_EARLIER, "(,)"}, {ID_NUDGE_LATER, "(.)"}};
    for (const auto& c : cases)
        EXPECT_TRUE(control<wxWindow>(c.id)->GetToolTipText().Contains(c.key)) << c.id;
}

} // namespace
