// SPDX-License-Identifier: GPL-3.0-or-later
// The window's handlers: when "Sample" may be pressed, what pressing and
// releasing it switch, the manual tempo controls, the lost stream, quitting.
#include "FrameFixture.h"

#include "dsp/FFTEngine.h"

#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// Opens the main window over a recording audio capture and MIDI output, presses its controls and
// checks what changes. Each test prepares the doubles or stored settings first, then calls
// openMidi() and openFrame() in that order, and only then touches a control. A press of Sample
// shows up in several places: the enabled controls, the tick timer, the opens and closes that the
// capture records, the analysis front end and the status line. enabledControls() takes a snapshot
// that is compared with the expected maps idle() and sampling(), so one wrong control fails the
// test.
class FrameHandlersTest : public FrameTest {
protected:
    // What the user may touch: every control of the window by identifier.
    std::map<int, bool> enabledControls() const
    {
        std::map<int, bool> enabled;
        for (int id : {ID_AUDIO_DEVICE, ID_SAMPLE_RATE, ID_MIDI_DEVICE, ID_BEAT_CHANNEL, ID_BEAT_NOTE,
                       ID_PHASE_CHANNEL, ID_PHASE_CONTROL, ID_SAMPLE, ID_LOCK, ID_TAP, ID_NUDGE_EARLIER, ID_HALVE,
                       ID_DOUBLE, ID_NUDGE_LATER})
            enabled[id] = frame->FindWindow(id)->IsEnabled();
        return enabled;
    }

    // The expected state whenever no stream runs: the device and MIDI settings can be changed and
    // Sample pressed, while the six tempo controls are off. It assumes that both an audio and a
    // MIDI device are present.
    static std::map<int, bool> idle()
    {
        return {{ID_AUDIO_DEVICE, true}, {ID_SAMPLE_RATE, true},    {ID_MIDI_DEVICE, true},
                {ID_BEAT_CHANNEL, true}, {ID_BEAT_NOTE, true},      {ID_PHASE_CHANNEL, true},
                {ID_PHASE_CONTROL, true}, {ID_SAMPLE, true},        {ID_LOCK, false},
                {ID_TAP, false},         {ID_NUDGE_EARLIER, false}, {ID_HALVE, false},
                {ID_DOUBLE, false},      {ID_NUDGE_LATER, false}};
    }
    static std::map<int, bool> sampling()
    {
        // Built as a difference from idle(), so what is not named here must stay as it was. The
        // MIDI settings and Sample itself remain enabled, and only the audio device and its rate
        // are fixed while the stream is open.
        auto enabled = idle();
        enabled[ID_AUDIO_DEVICE] = enabled[ID_SAMPLE_RATE] = false;
        for (int id : {ID_LOCK, ID_TAP, ID_NUDGE_EARLIER, ID_HALVE, ID_DOUBLE, ID_NUDGE_LATER})
            enabled[id] = true;
        return enabled;
    }

    // A real click through the X server, as the user's mouse would make it.
    void clickOnScreen(int id)
    {
        wxWindow* target = frame->FindWindow(id);
        wxUIActionSimulator mouse;
        // GetPosition() is the top-left corner on the screen, and five pixels inwards lands on the
        // control itself rather than on its edge.
        mouse.MouseMove(target->GetScreenRect().GetPosition() + wxPoint(5, 5));
        mouse.MouseClick();
        // The click arrives as window system events, so no handler has run until these are
        // processed.
        processEvents();
    }
};

TEST_F(FrameHandlersTest, SampleCanBePressedOnlyWhenThereAreAudioAndMidiDevices)
{
    struct Case {
        const char* name;
        bool audio, midi;
    };
    // A copy, because the loop overwrites capture.devices and the later cases need the full list
    // back.
    const auto devices = capture.devices;
    for (const Case c : {Case{"neither", false, false}, Case{"audio only", true, false},
                         Case{"MIDI only", false, true}, Case{"both", true, true}}) {
        capture.devices = c.audio ? devices : DeviceMap{};
        openMidi(c.midi ? kMidiDevices : "");
        openFrame();
        // Sample needs both kinds of device, while each settings control depends only on its own
        // kind. With audio only, the audio choice is enabled but Sample is not.
        EXPECT_EQ(toggle(ID_SAMPLE)->IsEnabled(), c.audio && c.midi) << c.name;
        EXPECT_EQ(choice(ID_AUDIO_DEVICE)->IsEnabled(), c.audio) << c.name;
        EXPECT_EQ(choice(ID_MIDI_DEVICE)->IsEnabled(), c.midi) << c.name;
        EXPECT_EQ(spin(ID_BEAT_CHANNEL)->IsEnabled(), c.midi) << c.name;
        closeFrame();
        // Each case opens MIDI and the window afresh, so both are closed here, the window before
        // the output.
        midiOut.shutdown();
    }
}

TEST_F(FrameHandlersTest, PressingAndReleasingSampleSwitchExactlyTheListedControls)
{
    openMidi();
    openFrame();
    EXPECT_EQ(enabledControls(), idle());
    EXPECT_FALSE(frame->tickTimer().IsRunning());

    setToggle(ID_SAMPLE, true);
    EXPECT_EQ(enabledControls(), sampling());
    EXPECT_TRUE(frame->tickTimer().IsRunning());
    // A repeating timer at 20 ms gives 50 ticks per second for as long as the stream runs.
    EXPECT_EQ(frame->tickTimer().GetInterval(), 20);
    EXPECT_FALSE(frame->tickTimer().IsOneShot());
    ASSERT_EQ(capture.opened.size(), 1u);
    EXPECT_EQ(capture.opened[0].handler, frame->GetEventHandler());
    EXPECT_EQ(capture.opened[0].sampleRate, 44100);
    EXPECT_EQ(capture.opened[0].framesPerBuffer, 1024);
    EXPECT_EQ(analysis().beatClock.sampleRate, 44100);

    // The stream closes after the timer stops and before the analysis goes.
    std::optional<bool> timerRunningAtClose, analysisThereAtClose;
    capture.onClose = [&] {
        timerRunningAtClose = frame->tickTimer().IsRunning();
        // A non-null blockLevel serves throughout these tests as the sign that the analysis front
        // end is allocated. Release sets it back to null.
        analysisThereAtClose = analysis().onsetDetector.blockLevel != nullptr;
    };
    setToggle(ID_SAMPLE, false);
    EXPECT_EQ(enabledControls(), idle());
    // An empty optional equals neither true nor false, so these two checks also fail if the close
    // hook never ran.
    EXPECT_EQ(timerRunningAtClose, false);
    EXPECT_EQ(analysisThereAtClose, true);
    EXPECT_EQ(analysis().onsetDetector.blockLevel, nullptr) << "the front end is released";
    EXPECT_FALSE(frame->tickTimer().IsRunning());
    EXPECT_EQ(capture.closes, 1);
    // The hook reads this test's locals: a close at tear-down must not reach them.
    capture.onClose = nullptr;
}

TEST_F(FrameHandlersTest, StartingAgainAtAnotherRateInitialisesTheAnalysisAtThatRate)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    setToggle(ID_SAMPLE, false);
    // The rate can be chosen only while idle, which is why the first run is stopped before this.
    choose(ID_SAMPLE_RATE, "22050");
    setToggle(ID_SAMPLE, true);
    ASSERT_EQ(capture.opened.size(), 2u);
    EXPECT_EQ(capture.opened[1].sampleRate, 22050);
    EXPECT_EQ(analysis().beatClock.sampleRate, 22050);
    EXPECT_EQ(analysis().histogram.sampleRate, 22050);
    EXPECT_FLOAT_EQ(analysis().beatClock.bpm.load(), 120.0f) << "every run starts at 120 BPM";
}

TEST_F(FrameHandlersTest, SampleSpringsBackWhenTheDeviceOffersNoRate)
{
    // An empty rate list leaves the device itself in place. Sample therefore stays enabled, and
    // the missing rate is found only when it is pressed.
    capture.rates[kJackIndex] = {};
    openMidi();
    openFrame();
    EXPECT_TRUE(choice(ID_SAMPLE_RATE)->IsEmpty());
    EXPECT_TRUE(toggle(ID_SAMPLE)->IsEnabled());
    setToggle(ID_SAMPLE, true);
    EXPECT_FALSE(toggle(ID_SAMPLE)->GetValue());
    EXPECT_TRUE(capture.opened.empty());
    EXPECT_EQ(enabledControls()[ID_TAP], false);
    EXPECT_TRUE(shown.empty()) << "no box, only a word in the status line";
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText().Contains("sample rate"));
}

// Either the device refuses to open, or it opens and then refuses to start,
// which left the stream open (and the device busy) before.
TEST_F(FrameHandlersTest, AFailedStartClosesWhatItOpenedReleasesSampleAndSaysWhy)
{
    // leavesStream selects whether the failing open has already created a stream that the window
    // must then close.
    struct Case {
        const char* name;
        bool leavesStream;
    };
    openMidi();
    openFrame();
    for (const Case c : {Case{"open fails", false}, Case{"start fails after the open", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one window and one capture, so the records of the previous round are
        // cleared before the counts are checked.
        capture.opened.clear();
        capture.closes = 0;
        capture.openError = -9985; // PortAudio's "Device unavailable"
        capture.openLeavesStream = c.leavesStream;
        setToggle(ID_SAMPLE, true);

        ASSERT_EQ(capture.opened.size(), 1u);
        EXPECT_EQ(capture.handler.load(), nullptr) << "nothing is left open";
        // One close is expected in both cases, even when the failed open left no stream behind.
        EXPECT_EQ(capture.closes, 1);
        EXPECT_FALSE(toggle(ID_SAMPLE)->GetValue()) << "the button springs back";
        EXPECT_EQ(enabledControls(), idle());
        EXPECT_FALSE(frame->tickTimer().IsRunning());
        EXPECT_EQ(analysis().onsetDetector.blockLevel, nullptr) << "the front end is released";
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(),
                  "Sampling could not start: the audio device did not open. Choose a device and press \"Sample\" "
                  "again.");
        EXPECT_TRUE(shown.empty()) << "the capture shows its own box, the window adds none";
    }

    // The device works again: the next press samples.
    capture.openError = 0;
    setToggle(ID_SAMPLE, true);
    EXPECT_EQ(enabledControls(), sampling());
    EXPECT_NE(capture.handler.load(), nullptr);
    EXPECT_TRUE(frame->tickTimer().IsRunning());
}

// An FFT library that cannot plan leaves the high-pass filter undesigned: the
// front end cannot be prepared, and sampling would be deaf.
TEST_F(FrameHandlersTest, AFailedAnalysisInitReleasesSampleAndSaysWhyInABox)
{
    openMidi();
    openFrame();
    // The stub is bound only around the press: the analysis is prepared during the press and fails
    // there. The built-in engine goes back straight afterwards, so the second press below can
    // succeed.
    ASSERT_TRUE(bindFFTWFrom(STUB_NO_PLAN));
    setToggle(ID_SAMPLE, true);
    installBuiltinFFT();

    EXPECT_FALSE(toggle(ID_SAMPLE)->GetValue());
    EXPECT_TRUE(capture.opened.empty()) << "no stream for a deaf analysis";
    EXPECT_EQ(enabledControls(), idle());
    EXPECT_FALSE(frame->tickTimer().IsRunning());
    const wxString why = "The analysis could not be prepared at 44100 Hz (out of memory, or the FFT library "
                         "failed). Sampling has not started.";
    // Exactly one box, and the same sentence in the status line. The count is still 1 after the
    // successful press at the end, so that press adds no box.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Analysis Error");
    EXPECT_EQ(shown[0].text, why);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), why);

    // With the engine working again the next press samples.
    setToggle(ID_SAMPLE, true);
    EXPECT_EQ(enabledControls(), sampling());
    EXPECT_EQ(capture.opened.size(), 1u);
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(FrameHandlersTest, WhileSamplingTheMidiDeviceStillChangesAndReopensThePort)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    choose(ID_MIDI_DEVICE, "Synth A");
    const auto log = midi->log();
    // Guards the index below: size() is unsigned, and with fewer than two entries the subtraction
    // would wrap round.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].event, "close");
    EXPECT_EQ(log.back().event, "open");
    EXPECT_EQ(log.back().device, 0);
}

// The JACK MIDI port takes every MIDI write from the chosen device while it is
// ticked, and gives it back when cleared. Here no JACK server runs: the port
// fails as a device would, in the status line, and nothing reaches the device.
TEST_F(FrameHandlersTest, TheJackMidiPortTakesTheMidiOutputFromTheDeviceUntilCleared)
{
    ::setenv("JACK_DEFAULT_SERVER", ("ritmolino-no-server-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    openMidi();
    openFrame();
    EXPECT_FALSE(control<wxCheckBox>(ID_JACK_MIDI)->GetValue());
    setToggle(ID_SAMPLE, true);
    // Called for its effect: the messages sent so far are taken out, so the check after the tick
    // sees only what came later.
    newMessages();

    setCheck(ID_JACK_MIDI, true);
    EXPECT_NE(settingsText().find("JackPort=1"), std::string::npos);
    EXPECT_FALSE(choice(ID_MIDI_DEVICE)->IsEnabled());
    EXPECT_TRUE(spin(ID_BEAT_CHANNEL)->IsEnabled());
    tick();
    EXPECT_TRUE(newMessages().empty());
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText().Contains("JACK MIDI port: no JACK server running"))
        << frame->GetStatusBar()->GetStatusText();

    setCheck(ID_JACK_MIDI, false);
    EXPECT_NE(settingsText().find("JackPort=0"), std::string::npos);
    EXPECT_TRUE(choice(ID_MIDI_DEVICE)->IsEnabled());
    EXPECT_EQ(midi->log().back().event, "open");
    // The device in use before the port was ticked is opened again, without the user choosing it
    // anew.
    EXPECT_EQ(midi->log().back().device, 2);
    tick();
    EXPECT_FALSE(newMessages().empty());
    EXPECT_FALSE(frame->GetStatusBar()->GetStatusText().Contains("MIDI output failed"));
}

// Stored on, the port is the MIDI output from the start, even with no MIDI device at all.
TEST_F(FrameHandlersTest, AStoredJackMidiPortLetsSampleStartWithoutAnyMidiDevice)
{
    ::setenv("JACK_DEFAULT_SERVER", ("ritmolino-no-server-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // Written before the window opens, since the stored port setting is taken up at that point.
    writeSettings("[MIDI]\nJackPort=1\n");
    openMidi("");
    openFrame();
    EXPECT_TRUE(control<wxCheckBox>(ID_JACK_MIDI)->GetValue());
    EXPECT_TRUE(midiOut.jackPortOn());
    EXPECT_FALSE(choice(ID_MIDI_DEVICE)->IsEnabled());
    EXPECT_TRUE(spin(ID_BEAT_CHANNEL)->IsEnabled());
    EXPECT_TRUE(toggle(ID_SAMPLE)->IsEnabled());
}

// The manual tempo controls act on the analysis only while sampling: the
// buttons are disabled otherwise, and a disabled button ignores the mouse.
// A press reaches the analysis at the next block step; the clock stands still
// so that the block step after each press moves no beat of its own.
TEST_F(FrameHandlersTest, ManualTempoControlsReachTheAnalysisOnlyWhileSampling)
{
    SimulatedClock frozen(100000);
    setSystemClock(&frozen);
    const std::vector<float> silence(1024, 0.0f);
    openMidi();
    openFrame();
    // A simulated click goes to whatever window lies on top at that point of the screen, so the
    // frame has to be in front.
    frame->Raise();
    processEvents();

    struct Tap {
        uint32_t time;
        float strength;
    };
    // Static because the observer below is a plain function pointer and its lambda can capture
    // nothing. It outlives a single run of the test, hence the clear().
    static std::vector<Tap> taps;
    taps.clear();
    analysis().histogram.setOnsetObserver([](void*, uint32_t t, float s) { taps.push_back({t, s}); }, nullptr);

    // The positions matter to the std::get calls below: 0 is the period, 1 the following beat, 2
    // searching, 3 locked and 4 the number of taps.
    auto state = [] {
        BeatClock& t = analysis().beatClock;
        return std::make_tuple(t.periodMs, t.followingBeatMs, t.searching, t.locked, taps.size());
    };

    // Before, during and after sampling: the last round shows that the controls lose their effect
    // again once a run has ended.
    for (const bool sample : {false, true, false}) {
        if (sample != toggle(ID_SAMPLE)->GetValue())
            setToggle(ID_SAMPLE, sample);
        for (int id : {ID_TAP, ID_HALVE, ID_DOUBLE, ID_NUDGE_EARLIER, ID_NUDGE_LATER, ID_LOCK}) {
            const auto before = state();
            const uint32_t pressedAt = systemClock().nowMs();
            clickOnScreen(id);
            // The test plays the part of the audio callback here, because a press takes effect
            // only when a block is analysed.
            if (sample)
                analysis().analyseBlock(silence.data());
            const auto after = state();
            if (!sample) {
                EXPECT_EQ(after, before) << "control " << id << " acted while not sampling";
                continue;
            }
            EXPECT_NE(after, before) << "control " << id << " did not reach the analysis";
            switch (id) {
            case ID_TAP:
                ASSERT_EQ(taps.size(), 1u);
                EXPECT_FLOAT_EQ(taps[0].strength, 1.0f);
                // With the clock frozen, both bounds are the same moment, so together they demand
                // exactly the time of the press.
                EXPECT_GE(taps[0].time, pressedAt);
                EXPECT_LE(taps[0].time, systemClock().nowMs());
                break;
            case ID_HALVE:
                // Halving the tempo doubles the period: at 120 BPM it goes from 500 ms to 1000 ms,
                // and ID_DOUBLE brings it back.
                EXPECT_DOUBLE_EQ(std::get<0>(after), 2 * std::get<0>(before));
                break;
            case ID_DOUBLE:
                EXPECT_DOUBLE_EQ(std::get<0>(after), 0.5 * std::get<0>(before));
                break;
            case ID_NUDGE_EARLIER:
                // A nudge moves the next beat by half a period, 250 ms at 120 BPM, and leaves the
                // tempo alone.
                EXPECT_DOUBLE_EQ(std::get<1>(after), std::get<1>(before) - 0.5 * std::get<0>(before));
                break;
            case ID_NUDGE_LATER:
                EXPECT_DOUBLE_EQ(std::get<1>(after), std::get<1>(before) + 0.5 * std::get<0>(before));
                break;
            case ID_LOCK:
                EXPECT_TRUE(std::get<3>(after));
                EXPECT_TRUE(toggle(ID_LOCK)->GetValue());
                break;
            }
        }
    }
    // Lock keeps its state, and the clock's, across stop and start.
    setToggle(ID_SAMPLE, true);
    EXPECT_TRUE(toggle(ID_LOCK)->GetValue());
    // Checked before any block is analysed, so the lock must have survived the restart itself.
    // Releasing it, in contrast, needs the block step below.
    EXPECT_TRUE(analysis().beatClock.locked);
    setToggle(ID_LOCK, false);
    analysis().analyseBlock(silence.data());
    EXPECT_FALSE(analysis().beatClock.locked);
}

TEST_F(FrameHandlersTest, ALostStreamGoesBackToIdleWithOneClearBox)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    tick();
    EXPECT_TRUE(shown.empty());

    capture.lost = true;
    // No tick() by hand here: the wait lets the window's own timer run, which proves that the loss
    // is noticed in normal use.
    ASSERT_TRUE(waitFor([&] { return !toggle(ID_SAMPLE)->GetValue(); }))
        << "the running tick notices the loss";
    processEvents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Audio Device Error");
    EXPECT_TRUE(shown[0].text.Contains("Sample")) << "it says how to start again: " << shown[0].text;
    EXPECT_EQ(enabledControls(), idle());
    EXPECT_FALSE(frame->tickTimer().IsRunning());
    EXPECT_EQ(capture.closes, 1);
    EXPECT_EQ(analysis().onsetDetector.blockLevel, nullptr);

    // The user starts again.
    setToggle(ID_SAMPLE, true);
    EXPECT_EQ(capture.opened.size(), 2u);
    EXPECT_EQ(enabledControls(), sampling());
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(FrameHandlersTest, QuitWhileSamplingClosesTheStreamBeforeSavingTheGeometry)
{
    openMidi();
    openFrame();
    setToggle(ID_SAMPLE, true);
    std::optional<bool> geometryWrittenAtClose;
    // Asks at the moment of closing whether the window position is already stored. It must not be,
    // so the expected answer is false.
    capture.onClose = [&] { geometryWrittenAtClose = config->Exists("Window/x"); };

    wxCommandEvent quit(wxEVT_MENU, ID_MENU_QUIT);
    quit.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(quit);
    EXPECT_FALSE(geometryWrittenAtClose.has_value()) << "the window goes only after the event";
    // Kept only to be looked up in the list of top-level windows. It must not be dereferenced, as
    // the window is destroyed during the wait.
    wxWindow* const quitting = frame;
    ASSERT_TRUE(waitFor([&] { return !wxTopLevelWindows.Find(quitting); }));
    // The window has destroyed itself, so the pointer is cleared to keep later code from using it.
    frame = nullptr;

    EXPECT_EQ(geometryWrittenAtClose, false);
    EXPECT_EQ(capture.closes, 1);
    EXPECT_TRUE(config->Exists("Window/x"));
    EXPECT_TRUE(config->Exists("Window/m"));
    EXPECT_NE(analysis().onsetDetector.blockLevel, nullptr) << "the application's exit releases the analysis, not the window";
    EXPECT_TRUE(shown.empty());
}

} // namespace
