// SPDX-License-Identifier: GPL-3.0-or-later
// The window's stored settings: what a first run selects and stores, what a
// second run restores, and what becomes of stored values that make no sense.
#include "FrameFixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <wx/display.h>

namespace {

// The states the shown window titled "Ritmolino" asks its window manager for
// (_NET_WM_STATE). Under Xvfb there is no window manager to act on them, but
// the request is there to read.
std::vector<std::string> requestedStates()
{
    std::vector<std::string> states;
    // This is a connection of the test's own, closed again below. If it can't be opened the list
    // stays empty, and asksToBeMaximised() then answers false.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return states;
    // The states of every window with this title land in one list, so a caller can't tell which
    // window asked for what.
    for (const Window window : viewableWindowsTitled(display, "Ritmolino")) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length 64 counts 32-bit units, so at most 64 atoms are read. A window without the
        // property still gives Success, but with data left null, which is why both are tested.
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                               XA_ATOM, &type, &format, &n, &after, &data) == Success &&
            data) {
            // Xlib hands back format 32 items as an array of C longs, even where a long has 64
            // bits. Atom has that same width, so the cast steps correctly from one item to the
            // next.
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long a = 0; a < n; ++a) {
                char* atom = XGetAtomName(display, atoms[a]);
                // The string copies the name, so Xlib's own buffer can be freed straight after.
                states.emplace_back(atom);
                XFree(atom);
            }
            XFree(data);
        }
    }
    XCloseDisplay(display);
    return states;
}

bool asksToBeMaximised()
{
    const auto states = requestedStates();
    // A window manager treats the two directions as separate states, so a window stretched only
    // vertically must not count as maximised.
    return std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT") != states.end() &&
           std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ") != states.end();
}

class FrameSettingsTest : public FrameTest {};

TEST_F(FrameSettingsTest, AFirstRunSelectsTheDefaultsAndStoresTheDeviceKeysAtOnce)
{
    openMidi();
    openFrame();

    EXPECT_EQ(choice(ID_AUDIO_DEVICE)->GetStringSelection(), kJack) << "the audio library's default input";
    // Comparing the whole vector also checks that the start-up selected a device exactly once.
    EXPECT_EQ(capture.selected, std::vector<int>{kJackIndex});
    EXPECT_EQ(choice(ID_SAMPLE_RATE)->GetStringSelection(), "44100");
    EXPECT_EQ(choice(ID_MIDI_DEVICE)->GetStringSelection(), "Synth B") << "PortMidi's default output";
    EXPECT_EQ(spin(ID_BEAT_CHANNEL)->GetValue(), 1);
    EXPECT_EQ(choice(ID_BEAT_NOTE)->GetSelection(), 0);
    EXPECT_EQ(spin(ID_PHASE_CHANNEL)->GetValue(), 1);
    EXPECT_EQ(spin(ID_PHASE_CONTROL)->GetValue(), 0);
    EXPECT_TRUE(toggle(ID_SAMPLE)->IsEnabled());

    // The window keeps its fitted size, centred on the screen.
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const wxRect window = frame->GetRect();
    EXPECT_EQ(window.GetSize(), frame->GetMinSize());
    // Both halves are integer divisions, so an odd width or height can move the computed centre by
    // a pixel; hence the tolerance of 1.
    EXPECT_NEAR(window.x + window.width / 2, screen.x + screen.width / 2, 1);
    EXPECT_NEAR(window.y + window.height / 2, screen.y + screen.height / 2, 1);

    // Already on disk, before the window closes: the start-up selection ran
    // the handlers. The rate is written as %g does it.
    const std::string text = settingsText();
    // Header and both keys are looked for as one run of text, so their order and the absence of
    // other keys between them are checked too.
    EXPECT_NE(text.find("[Audio]\nDeviceName=JACK Audio Connection Kit: system\nSampleRate=44100\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[MIDI]\nDeviceName=Synth B\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Window"), std::string::npos) << "geometry is saved only when the window goes";
    EXPECT_EQ(text.find("BeatNote"), std::string::npos) << "nothing was changed, so nothing else is written";

    // The port moved to the chosen device (2) after opening the default.
    const auto opens = midi->events("open");
    // back() on an empty vector is undefined, so the test has to stop here if no port was opened.
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().device, 2);
    EXPECT_EQ(opens.back().result, 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(FrameSettingsTest, ASecondRunRestoresEveryChoiceAndTheGeometry)
{
    openMidi();
    openFrame();
    // Each value chosen from here on differs from what a first run selects (48000 against 44100,
    // channel 10 against 1), so defaults can't pass for restored values below.
    choose(ID_AUDIO_DEVICE, kMic);
    choose(ID_SAMPLE_RATE, "48000");
    choose(ID_MIDI_DEVICE, "Synth A");
    spinTo(ID_BEAT_CHANNEL, 10);
    chooseIndex(ID_BEAT_NOTE, 60);
    spinTo(ID_PHASE_CHANNEL, 2);
    spinTo(ID_PHASE_CONTROL, 7);
    // A fresh window opens at its minimum size. Growing it by 50 and 60 pixels makes a restored
    // size distinguishable from a fitted one.
    frame->SetSize(40, 30, frame->GetSize().x + 50, frame->GetSize().y + 60);
    processEvents();
    // The rectangle is read back after the events have run, so the second run is compared with
    // what the toolkit really made of the request.
    const wxRect placed = frame->GetRect();
    closeFrame();

    EXPECT_NE(settingsText().find("[Window]\nx=40\ny=30\n"), std::string::npos) << settingsText();
    EXPECT_NE(settingsText().find("m=0"), std::string::npos) << settingsText();

    // Without this the first run's selections would still be in the list, and the comparison with
    // a single index below would fail.
    capture.selected.clear();
    openFrame();
    EXPECT_EQ(choice(ID_AUDIO_DEVICE)->GetStringSelection(), kMic);
    EXPECT_EQ(capture.selected, std::vector<int>{kMicIndex});
    EXPECT_EQ(choice(ID_SAMPLE_RATE)->GetStringSelection(), "48000");
    EXPECT_EQ(choice(ID_MIDI_DEVICE)->GetStringSelection(), "Synth A");
    EXPECT_EQ(midi->events("open").back().device, 0);
    EXPECT_EQ(spin(ID_BEAT_CHANNEL)->GetValue(), 10);
    EXPECT_EQ(choice(ID_BEAT_NOTE)->GetSelection(), 60);
    EXPECT_EQ(spin(ID_PHASE_CHANNEL)->GetValue(), 2);
    EXPECT_EQ(spin(ID_PHASE_CONTROL)->GetValue(), 7);
    EXPECT_EQ(frame->GetRect(), placed);
    EXPECT_FALSE(asksToBeMaximised());
}

TEST_F(FrameSettingsTest, OnlyAMaximisedFlagOfExactlyOneMaximises)
{
    openMidi();
    // 2 and -1 are here because a plain test for non-zero would accept them as well.
    for (const char* flag : {"0", "1", "2", "-1"}) {
        writeSettings(std::string("[Window]\nm=") + flag + "\n");
        openFrame();
        EXPECT_EQ(asksToBeMaximised(), std::string(flag) == "1") << "Window/m=" << flag;
        // Closing writes the window's geometry to the settings, so it has to happen before the
        // next round stores its own flag.
        closeFrame();
    }
}

TEST_F(FrameSettingsTest, StoredNumbersOutsideTheirRangeAreBroughtIntoIt)
{
    struct Case {
        const char* stored;
        int beatChannel, beatNote, phaseChannel, phaseControl;
    };
    // The first two rows go past both ends: channels are held to 1..16 (0 gives 1, 99 gives 16),
    // note and controller to 0..127 (300 gives 127, -5 gives 0). In the third, text that is not a
    // whole decimal number gives the default, not its leading digits: 2.5 becomes 1, not 2, and
    // 0x10 becomes 0. The last row holds values on the limits, which must stay as they are.
    const Case cases[] = {
        {"BeatNoteChannel=0\nBeatNote=300\nBeatPhaseChannel=99\nBeatPhaseControl=-5\n", 1, 127, 16, 0},
        {"BeatNoteChannel=99\nBeatNote=-1\nBeatPhaseChannel=-3\nBeatPhaseControl=128\n", 16, 0, 1, 127},
        {"BeatNoteChannel=ten\nBeatNote=\nBeatPhaseChannel=2.5\nBeatPhaseControl=0x10\n", 1, 0, 1, 0},
        {"BeatNoteChannel=16\nBeatNote=127\nBeatPhaseChannel=1\nBeatPhaseControl=127\n", 16, 127, 1, 127},
    };
    openMidi();
    for (const Case& c : cases) {
        writeSettings(std::string("[MIDI]\n") + c.stored);
        openFrame();
        EXPECT_EQ(spin(ID_BEAT_CHANNEL)->GetValue(), c.beatChannel) << c.stored;
        EXPECT_EQ(choice(ID_BEAT_NOTE)->GetSelection(), c.beatNote) << c.stored;
        EXPECT_EQ(spin(ID_PHASE_CHANNEL)->GetValue(), c.phaseChannel) << c.stored;
        EXPECT_EQ(spin(ID_PHASE_CONTROL)->GetValue(), c.phaseControl) << c.stored;
        closeFrame();
    }
}

TEST_F(FrameSettingsTest, AWindowStoredOffEveryScreenComesBackOnScreen)
{
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // Each entry is off screen in its own way. In the third, for example, the bottom edge is at
    // -400 + 300 = -100, so the whole window lies above the screen.
    const char* const stored[] = {
        "x=5000\ny=5000\nw=500\nh=500\n",
        "x=-3000\ny=-3000\nw=500\nh=500\n",
        "x=0\ny=-400\nw=500\nh=300\n",      // the title bar above the screen
        "x=0\ny=0\nw=100000\nh=100000\n",   // larger than the screen
        // Beyond 32 bits: cut to int, 4294967396 once looked like 100.
        "x=4294967396\ny=4294967396\nw=500\nh=500\n",
        // At the ends of the numbers the file can hold: x + w / 2 overflowed.
        "x=9223372036854775807\ny=9223372036854775807\nw=9223372036854775807\nh=9223372036854775807\n",
        "x=-9223372036854775808\ny=-9223372036854775808\nw=-9223372036854775808\nh=-1\n",
        "x=2147483647\ny=2147483647\nw=2147483647\nh=2147483647\n",
    };
    openMidi();
    for (const char* geometry : stored) {
        writeSettings(std::string("[Window]\n") + geometry);
        openFrame();
        const wxRect window = frame->GetRect();
        // The point tested is in the middle of the width, 10 pixels below the top edge: the part
        // by which a user would take hold of the window.
        EXPECT_TRUE(screen.Contains(wxPoint(window.x + window.width / 2, window.y + 10)))
            << geometry << " put the window at " << window.x << "," << window.y;
        EXPECT_LE(window.width, screen.width) << geometry;
        EXPECT_LE(window.height, screen.height) << geometry;
        // Off every screen: centred on the main one.
        EXPECT_NEAR(window.x + window.width / 2, screen.x + screen.width / 2, 1) << geometry;
        EXPECT_NEAR(window.y + window.height / 2, screen.y + screen.height / 2, 1) << geometry;
        closeFrame();
    }
}

TEST_F(FrameSettingsTest, AStoredDeviceThatIsGoneSelectsTheFirstAndIsOverwritten)
{
    writeSettings("[Audio]\nDeviceName=Gone: Card\nSampleRate=96000\n[MIDI]\nDeviceName=Unplugged Synth\n");
    openMidi();
    openFrame();
    // The replacement is the first entry of the list, not the library's default input (kJack) that
    // a first run selects. The same goes for Synth A below, where a first run takes Synth B.
    EXPECT_EQ(choice(ID_AUDIO_DEVICE)->GetStringSelection(), kMic);
    EXPECT_EQ(choice(ID_SAMPLE_RATE)->GetStringSelection(), "22050") << "96000 is not offered: the first rate";
    EXPECT_EQ(choice(ID_MIDI_DEVICE)->GetStringSelection(), "Synth A");
    // The window is still open here, so the overwriting is the work of the start-up and not of
    // closing.
    const std::string text = settingsText();
    EXPECT_NE(text.find("DeviceName=ALSA: USB Mic\nSampleRate=22050\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DeviceName=Synth A\n"), std::string::npos) << text;
}

TEST_F(FrameSettingsTest, WithoutDevicesTheirKeysAreNeitherReadNorWritten)
{
    writeSettings("[Audio]\nDeviceName=Kept: Card\nSampleRate=32000\n[MIDI]\nDeviceName=Kept Synth\n");
    capture.devices.clear();
    openMidi("");
    openFrame();
    closeFrame();
    // Reading the file only after the window has closed covers writes made at start-up as well as
    // at closing.
    const std::string text = settingsText();
    EXPECT_NE(text.find("DeviceName=Kept: Card\nSampleRate=32000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DeviceName=Kept Synth\n"), std::string::npos) << text;
}

TEST_F(FrameSettingsTest, EveryChangeIsOnDiskAtOnceAndClosingWritesOnlyTheGeometry)
{
    openMidi();
    openFrame();
    spinTo(ID_BEAT_CHANNEL, 3);
    EXPECT_NE(settingsText().find("BeatNoteChannel=3"), std::string::npos);

    // Typing into the text field counts as a change too.
    spin(ID_PHASE_CONTROL)->SetValue(42);
    // The event is sent by hand once the control holds 42, so that the handler finds the new value
    // when it reads the control.
    wxCommandEvent typed(wxEVT_TEXT);
    send(typed, spin(ID_PHASE_CONTROL));
    EXPECT_NE(settingsText().find("BeatPhaseControl=42"), std::string::npos);

    const std::string beforeClosing = settingsText();
    closeFrame();
    std::string afterClosing = settingsText();
    const auto window = afterClosing.find("[Window]");
    // Erasing from npos would throw, so a missing group ends the test here.
    ASSERT_NE(window, std::string::npos);
    // This cuts from the header to the end of the file. What remains equals the earlier text only
    // if closing put the group last and left everything before it alone.
    afterClosing.erase(window);
    EXPECT_EQ(afterClosing, beforeClosing);
}

} // namespace
