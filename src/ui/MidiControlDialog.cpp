// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI control page; see MidiControlDialog.h.
#include "ui/MidiControlDialog.h"

#include "midi/MidiControlInput.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Lays out the device list and one row per control, and passes the user's choices to the input and
// the hooks. A learned message travels from the Learn button to the input, back through a callback
// on the input's thread, and then through the application's event queue to learned(), which stores
// and redraws. This pointer is how the queued call finds the dialog: the constructor sets it and
// the destructor clears it, both on the window's thread.
MidiControlDialog* MidiControlDialog::shown = nullptr;

// The input is kept by reference and must outlive the dialog. The dialog ends itself through
// Destroy(), so it has to be created with new.
MidiControlDialog::MidiControlDialog(wxWindow* parent, MidiControlInput& input_, Hooks hooks_)
    : wxDialog(parent, wxID_ANY, _("MIDI Control")), input(input_), hooks(std::move(hooks_))
{
    shown = this;
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* deviceRow = new wxBoxSizer(wxHORIZONTAL);
    deviceRow->Add(new wxStaticText(this, wxID_STATIC, _("Control Device:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    deviceChoice = new wxChoice(this, wxID_ANY);
    // Entry 0 stands for no device, so only a selection above 0 names a real one. It stays
    // selected when the current device is not among those listed.
    deviceChoice->Append(_("(none)"));
    const std::string current = hooks.currentDevice();
    deviceChoice->SetSelection(0);
    for (const std::string& name : hooks.devices()) {
        const int at = deviceChoice->Append(wxString::FromUTF8(name));
        if (name == current)
            deviceChoice->SetSelection(at);
    }
    deviceRow->Add(deviceChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(deviceRow, 0, wxEXPAND);

    auto* grid = new wxFlexGridSizer(4, wxSize(8, 4));
    for (const auto a : MidiControlInput::actions()) {
        // The action's number is its index in bindingText, which has 8 places, so action values
        // must stay within 0..7.
        const int i = int(a);
        const wxString label =
            a == MidiControlInput::Action::BarOne ? _("Bar 1") : wxGetTranslation(MidiControlInput::name(a));
        grid->Add(new wxStaticText(this, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL);
        bindingText[size_t(i)] = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(120, -1));
        grid->Add(bindingText[size_t(i)], 0, wxALIGN_CENTER_VERTICAL);
        auto* learn = new wxButton(this, wxID_ANY, _("Learn"));
        auto* clear = new wxButton(this, wxID_ANY, _("Clear"));
        grid->Add(learn);
        grid->Add(clear);
        // The action and index are captured by value, since the loop variables are gone when the
        // button is clicked.
        learn->Bind(wxEVT_BUTTON, [this, a, i](wxCommandEvent&) {
            bindingText[size_t(i)]->SetLabel(_("move a pad or pedal..."));
            // The callback holds the index but not the dialog, which may be closed before a pad is
            // hit.
            input.learn(a, [i](MidiControlInput::Action, const ControlBinding&) {
                // On the input's thread: the dialog hears of it on its own.
                if (wxTheApp)
                    wxTheApp->CallAfter([i] {
                        // Looked up when the queued call runs: with no dialog open, the call does
                        // nothing.
                        if (MidiControlDialog* d = MidiControlDialog::open())
                            d->learned(i);
                    });
            });
        });
        clear->Bind(wxEVT_BUTTON, [this, a](wxCommandEvent&) {
            // Unbinding comes first, because showBindings() reads the text back from the input.
            input.bind(a, std::nullopt);
            hooks.storeBindings();
            showBindings();
        });
    }
    top->Add(grid, 0, wxALL, 8);
    status = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(status, 0, wxEXPAND | wxALL, 5);
    top->Add(CreateStdDialogButtonSizer(wxCLOSE), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(top);

    deviceChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The "(none)" label is translated text, so entry 0 is passed on as an empty name instead.
        const std::string name =
            deviceChoice->GetSelection() > 0 ? deviceChoice->GetStringSelection().ToStdString(wxConvUTF8) : "";
        const std::string error = hooks.useDevice(name);
        // An empty reason also clears the message of an earlier failure.
        status->SetLabel(wxString::FromUTF8(error));
    });
    // Destroy() defers the deletion until pending events are handled, so it may be called from the
    // dialog's own handler.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    showBindings();
}

MidiControlDialog::~MidiControlDialog()
{
    // Deletion is deferred, so a newer dialog may already have taken the pointer; it must not be
    // cleared then.
    if (shown == this)
        shown = nullptr;
}

void MidiControlDialog::showBindings()
{
    for (const auto a : MidiControlInput::actions()) {
        const auto b = input.binding(a);
        bindingText[size_t(a)]->SetLabel(b ? wxString::FromUTF8(b->text()) : wxString(_("none")));
    }
}

void MidiControlDialog::learned(int)
{
    hooks.storeBindings();
    showBindings(); // a message learned for one control leaves any other it had
}
