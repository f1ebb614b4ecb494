// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real application object started and stopped by the test, with the
// PortMidi double for MIDI and, where a test asks for it, a private JACK
// server on its dummy backend as the audio device.
//
// The program's JACK client is called "Ritmolino" in every test process, so
// each step that may open or close it (start, quit, choosing the device,
// pressing "Sample") holds the machine-wide client lock the audio tests take
// (tests/support/JackServer.h); two suites run in parallel otherwise trip over
// each other's client sockets.

#include "GuiTest.h"
#include "midi/FakeMidiLog.h"
#include "support/JackServer.h"

#include "app/RitmovaApp.h"
#include "app/SettingsStore.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/tglbtn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline const wchar_t* const kJackDevice = L"JACK Audio Connection Kit: system";

// Counts the blocks that reach the application's callback; the program's
// callback itself runs unchanged inside it.
inline std::atomic<unsigned> blocksAnalysed{0};
inline int countingBlockCallback(const void* input, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user)
{
    blocksAnalysed.fetch_add(1);
    return RitmovaApp::audioBlockCallback(input, output, frames, time, flags, user);
}

class AppTest : public testing::Test {
protected:
    struct Shown {
        wxString text;
        wxString caption;
    };

    RitmovaApp& app() { return wxGetApp(); }

    void SetUp() override
    {
        ASSERT_TRUE(fakeMidiDoubleLoaded()) << "run with LD_LIBRARY_PATH at the PortMidi double";
        settingsPath = settingsFilePath().ToStdString();
        // The constructor opened the store; a later test gets a fresh one as a
        // new program run would.
        if (!app().config) {
            wxString notice;
            app().config = openSettingsStore(settingsPath, notice).release();
        }
        app().messages.show = [this](const wxString& text, const wxString& caption, long) {
            shown.push_back({text, caption});
        };
        blocksAnalysed = 0;
        midi.emplace("out:Synth A;out*:Synth B");
    }

    void TearDown() override
    {
        if (started)
            quit();
    }

    bool startJack()
    {
        jack.emplace();
        if (!jack->start()) {
            ADD_FAILURE() << "jackd did not start: " << jack->error();
            return false;
        }
        return true;
    }

    // The lock around a step that may open or close the program's JACK client.
    // Not re-entrant: hold one at a time.
    static testsupport::JackClientLock programClientLock() { return testsupport::JackClientLock("Ritmolino"); }

    bool start()
    {
        const auto lock = programClientLock();
        started = app().OnInit();
        processEvents();
        return started;
    }

    RitmovaFrame* frame() { return app().frame; }

    template <typename T> T* control(int id)
    {
        T* found = dynamic_cast<T*>(frame()->FindWindow(id));
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }

    // The user picks the JACK server's device in the audio device list.
    void chooseJackDevice()
    {
        const auto lock = programClientLock();
        auto* list = control<wxChoice>(ID_AUDIO_DEVICE);
        list->SetSelection(list->FindString(kJackDevice, true));
        wxCommandEvent chosen(wxEVT_CHOICE, ID_AUDIO_DEVICE);
        chosen.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(chosen);
    }

    // The user presses or releases "Sample".
    void setSample(bool pressed)
    {
        const auto lock = programClientLock();
        auto* sample = control<wxToggleButton>(ID_SAMPLE);
        sample->SetValue(pressed);
        wxCommandEvent event(wxEVT_TOGGLEBUTTON, ID_SAMPLE);
        event.SetEventObject(sample);
        event.SetInt(pressed);
        sample->GetEventHandler()->ProcessEvent(event);
    }

    // "&Quit", then the toolkit destroys the window and the application exits.
    // Returns how long that took.
    std::chrono::milliseconds quit()
    {
        const auto lock = programClientLock();
        const auto begin = std::chrono::steady_clock::now();
        if (RitmovaFrame* window = frame()) {
            wxCommandEvent event(wxEVT_MENU, ID_MENU_QUIT);
            event.SetEventObject(window);
            window->GetEventHandler()->ProcessEvent(event);
            EXPECT_TRUE(waitFor([window] { return !wxTopLevelWindows.Find(window); }));
        }
        exitCode = app().OnExit();
        started = false;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    std::string settingsPath;
    std::optional<testsupport::JackServer> jack;
    std::optional<FakeMidiSetup> midi;
    std::vector<Shown> shown;
    bool started = false;
    int exitCode = -1;
};
