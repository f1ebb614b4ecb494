// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A main window among doubles: FakeCapture for the audio input, the PortMidi
// test double behind a real MidiOutput, and a settings file of its own.

#include "FakeCapture.h"
#include "GuiTest.h"
#include "midi/FakeMidiLog.h"

#include "analysis/AnalysisPipeline.h"
#include "midi/MidiOutput.h"
#include "platform/MillisecondClock.h"
#include "ui/FrameContext.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"
#include "ui/UserMessages.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/spinctrl.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Audio devices of the fake input: ordered by label, as the window lists them.
inline const wchar_t* const kMic = L"ALSA: USB Mic";
inline const wchar_t* const kJack = L"JACK Audio Connection Kit: system";
constexpr int kMicIndex = 3;
constexpr int kJackIndex = 7;
// MIDI devices of the double: ids 0, 1 and 2; "Synth B" is the default output.
inline const char* const kMidiDevices = "out:Synth A;in:Keys;out*:Synth B";

class FrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fakeMidiDoubleLoaded()) << "run with LD_LIBRARY_PATH at the PortMidi double";
        char dir[] = "/tmp/ritmolino-frame-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        settingsPath = folder / "Ritmolino.conf";

        capture.devices = {{kMic, kMicIndex}, {kJack, kJackIndex}};
        capture.defaultIndex = kJackIndex;
        capture.rates = {{kMicIndex, {22050.0, 48000.0}}, {kJackIndex, {22050.0, 44100.0, 48000.0}}};
        messages.show = [this](const wxString& text, const wxString& caption, long) {
            shown.push_back({text, caption});
        };
    }

    // The pipeline and the clock are the program's own: whatever a test set,
    // even one that stopped at a failed assertion, goes back to the defaults.
    void TearDown() override
    {
        analysis().publish(AnalysisSnapshot{}, false);
        analysis().takeBeat();
        analysis().histogram.setOnsetObserver(nullptr, nullptr);
        setSystemClock(nullptr);
        closeFrame();
        config.reset();
        midiOut.shutdown();
        midi.reset();
        analysis().release();
        analysis().setGainDb(0.0f);
        analysis().setAutoGain(false);
        analysis().setTracker(TrackerKind::Classic);
        std::filesystem::remove_all(folder);
    }

    // Starts PortMidi on the double with these devices ("" for none).
    void openMidi(const std::string& devices = kMidiDevices)
    {
        midi.emplace(devices);
        midiOut.open();
    }

    RitmovaFrame* openFrame()
    {
        config = std::make_unique<wxFileConfig>("Ritmolino", wxEmptyString, settingsPath.string(), wxEmptyString,
                                                wxCONFIG_USE_LOCAL_FILE);
        frame = new RitmovaFrame("Ritmolino", wxSize(400, 300), FrameContext{capture, midiOut, *config, messages});
        frame->Show();
        processEvents();
        return frame;
    }

    // Destroys the window as the toolkit does and lets go of the store, so the
    // next openFrame() is a new run on the same file.
    void closeFrame()
    {
        if (frame) {
            frame->Destroy();
            processEvents();
            frame = nullptr;
        }
        config.reset();
    }

    void writeSettings(const std::string& text)
    {
        std::ofstream(settingsPath) << text;
    }

    std::string settingsText() const
    {
        std::ifstream in(settingsPath);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    template <typename T> T* control(int id) const
    {
        T* found = dynamic_cast<T*>(frame->FindWindow(id));
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }
    wxChoice* choice(int id) const { return control<wxChoice>(id); }
    wxSpinCtrl* spin(int id) const { return control<wxSpinCtrl>(id); }
    wxToggleButton* toggle(int id) const { return control<wxToggleButton>(id); }

    // The user's actions, delivered through the window's event table.
    void send(wxCommandEvent& event, wxWindow* source)
    {
        event.SetEventObject(source);
        event.SetId(source->GetId());
        source->GetEventHandler()->ProcessEvent(event);
    }
    void choose(int id, const wxString& entry)
    {
        wxChoice* list = choice(id);
        ASSERT_NE(list->FindString(entry, true), wxNOT_FOUND) << entry;
        list->SetSelection(list->FindString(entry, true));
        wxCommandEvent event(wxEVT_CHOICE);
        event.SetInt(list->GetSelection());
        send(event, list);
    }
    void chooseIndex(int id, int index)
    {
        choice(id)->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE);
        event.SetInt(index);
        send(event, choice(id));
    }
    void spinTo(int id, int value)
    {
        spin(id)->SetValue(value);
        wxSpinEvent event(wxEVT_SPINCTRL);
        event.SetPosition(value);
        send(event, spin(id));
    }
    void setToggle(int id, bool pressed)
    {
        toggle(id)->SetValue(pressed);
        wxCommandEvent event(wxEVT_TOGGLEBUTTON);
        event.SetInt(pressed);
        send(event, toggle(id));
    }
    // Ticks or clears a check box as a click would, event included.
    void setCheck(wxCheckBox* box, bool on)
    {
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX);
        event.SetInt(on);
        send(event, box);
    }
    void setCheck(int id, bool on) { setCheck(control<wxCheckBox>(id), on); }
    void click(int id)
    {
        wxCommandEvent event(wxEVT_BUTTON);
        send(event, control<wxWindow>(id));
    }
    void tick()
    {
        wxTimerEvent event(const_cast<wxTimer&>(frame->tickTimer()));
        frame->onTick(event);
    }

    // MIDI messages written since the last call.
    std::vector<FakeMidiLogEntry> newMessages()
    {
        const auto all = midi->events("msg");
        std::vector<FakeMidiLogEntry> fresh(all.begin() + std::min(seen, all.size()), all.end());
        seen = all.size();
        return fresh;
    }

    struct Shown {
        wxString text;
        wxString caption;
    };

    std::filesystem::path folder;
    std::filesystem::path settingsPath;
    std::optional<FakeMidiSetup> midi;
    FakeCapture capture;
    MidiOutput midiOut;
    std::unique_ptr<wxFileConfig> config;
    UserMessages messages;
    std::vector<Shown> shown;
    RitmovaFrame* frame = nullptr;
    std::size_t seen = 0;
};
