// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Sync row: a "Link" check box and an OSC target field, and the
// two settings behind them ([Sync] Link, [Sync] OscTarget). Kept in one file,
// bound here rather than in the event table, so the row comes and goes as one.
//
// The row is built with the window but stays disabled until the application
// hands over its sync output; then the stored settings are applied. Both are
// stored the moment they change. A stored target that is not an OSC URL is
// left in the file untouched and not used, with a word in the status line.

#include "ui/RitmovaFrame.h"

#include "sync/SyncOutput.h"

#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

void RitmovaFrame::createSyncRow(wxWindow* panel, wxSizer* sizer)
{
    auto* group = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("Sync")), wxHORIZONTAL);
    sizer->Add(group, 0, wxEXPAND | wxALL, 5);
    linkCheck = new wxCheckBox(panel, wxID_ANY, _("Link"));
    group->Add(linkCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(new wxStaticText(panel, wxID_STATIC, _("OSC Target:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    oscTargetText = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PROCESS_ENTER);
    oscTargetText->SetHint("osc.udp://127.0.0.1:9000/");
    group->Add(oscTargetText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    linkCheck->Disable();
    oscTargetText->Disable();

    linkCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        if (!sync)
            return;
        sync->setLinkEnabled(linkCheck->GetValue());
        storeLong("Sync/Link", linkCheck->GetValue() ? 1 : 0);
    });
    // The target takes effect when the user is done typing: Enter or leaving the field.
    auto apply = [this] {
        if (!sync)
            return;
        const std::string url = oscTargetText->GetValue().Trim().Trim(false).ToStdString(wxConvUTF8);
        if (!SyncOutput::validOscUrl(url)) {
            SetStatusText(wxString::Format(_("Not an OSC target: %s (for example osc.udp://127.0.0.1:9000/)"),
                                           wxString::FromUTF8(url)));
            return;
        }
        sync->setOscTarget(url);
        storeText("Sync/OscTarget", wxString::FromUTF8(url));
    };
    oscTargetText->Bind(wxEVT_TEXT_ENTER, [apply](wxCommandEvent&) { apply(); });
    oscTargetText->Bind(wxEVT_KILL_FOCUS, [apply](wxFocusEvent& event) {
        apply();
        event.Skip();
    });
}

void RitmovaFrame::attachSync(SyncOutput& output)
{
    sync = &output;
    long link = 0;
    context.config.Read("Sync/Link", &link, 0L);
    linkCheck->SetValue(link == 1);
    sync->setLinkEnabled(link == 1);

    const wxString stored = context.config.Read("Sync/OscTarget", wxString()).Trim().Trim(false);
    const std::string url = stored.ToStdString(wxConvUTF8);
    if (SyncOutput::validOscUrl(url)) {
        oscTargetText->ChangeValue(stored);
        sync->setOscTarget(url);
    } else {
        SetStatusText(wxString::Format(_("The OSC target in the settings file is not an OSC URL and is not used: %s"),
                                       stored));
    }
    linkCheck->Enable();
    oscTargetText->Enable();
}

wxString RitmovaFrame::syncStatusText() const
{
    return sync ? wxString::FromUTF8(sync->statusText()) : wxString();
}
