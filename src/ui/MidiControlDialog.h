// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's page for MIDI control: which input device to listen to, and
// for each control its binding as text ("ch 10 note 36"), a Learn button and
// a Clear button. Learn arms the input: the next pad hit or pedal press
// becomes that control's binding, is shown at once and stored.
//
// A dialog of its own, opened from the menu, so that the main window keeps
// its layout. The input tells of a learned binding on its own thread; the
// dialog hears of it on the window's thread, and only while it exists.

#include <wx/dialog.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class MidiControlInput;
class wxChoice;
class wxStaticText;

class MidiControlDialog : public wxDialog {
public:
    struct Hooks {
        std::function<std::vector<std::string>()> devices; // PortMidi input names
        std::function<std::string()> currentDevice;        // empty: none
        // Listens to another device (empty: none); the reason when it failed.
        std::function<std::string(const std::string&)> useDevice;
        std::function<void()> storeBindings;
    };

    MidiControlDialog(wxWindow* parent, MidiControlInput& input, Hooks hooks);
    ~MidiControlDialog() override;

    // The open dialog, if any; on the window's thread only.
    static MidiControlDialog* open() { return shown; }

private:
    void showBindings();
    void learned(int action);

    MidiControlInput& input;
    Hooks hooks;
    wxChoice* deviceChoice = nullptr;
    wxStaticText* status = nullptr;
    std::array<wxStaticText*, 8> bindingText{}; // one per MidiControlInput::Action
    static MidiControlDialog* shown;
};
