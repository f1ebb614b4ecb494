// SPDX-License-Identifier: GPL-3.0-or-later
// The "Control" menu and the hooks of its dialog; see ControlMenu.h.
#include "app/ControlMenu.h"

#include "app/HandsFree.h"
#include "midi/MidiControlInput.h"
#include "ui/MidiControlDialog.h"

#include <portmidi.h>

#include <wx/config.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/menu.h>

void addControlMenu(wxFrame& frame, HandsFree& handsFree, wxConfigBase& config)
{
    wxMenuBar* bar = frame.GetMenuBar();
    if (!bar)
        return;
    // The menu bar takes ownership of the menu once it is inserted, so it is not deleted here.
    auto* menu = new wxMenu;
    const int id = wxWindow::NewControlId();
    menu->Append(id, _("MIDI Control..."));
    bar->Insert(1, menu, _("&Control"));
    // The handler keeps references to all three arguments, so handsFree and config must outlive
    // the frame's use of this menu.
    frame.Bind(
        wxEVT_MENU,
        [&frame, &handsFree, &config](wxCommandEvent&) {
            // One dialog at a time: choosing the item again brings the open one to the front.
            if (MidiControlDialog* open = MidiControlDialog::open()) {
                open->Raise();
                return;
            }
            // HandsFree::start() must have run before this point, because midiControl() below
            // dereferences the input made there.
            MidiControlDialog::Hooks hooks;
            hooks.devices = [] {
                Pm_Initialize(); // a no-op when the output started it already
                std::vector<std::string> names;
                for (const auto& [name, id] : MidiControlInput::inputDevices())
                    names.push_back(name);
                return names;
            };
            // Reads the settings at each call, so it gives the stored choice even if that device
            // failed to open.
            hooks.currentDevice = [&config] {
                return config.Read("MIDI/ControlDevice", wxString()).ToStdString(wxConvUTF8);
            };
            // The dialog gets only the error text; the bool result is dropped.
            hooks.useDevice = [&handsFree, &config](const std::string& name) {
                std::string error;
                handsFree.useMidiControlDevice(config, name, error);
                return error;
            };
            hooks.storeBindings = [&handsFree, &config] { handsFree.storeMidiBindings(config); };
            (new MidiControlDialog(&frame, handsFree.midiControl(), std::move(hooks)))->Show();
        },
        id);
}
