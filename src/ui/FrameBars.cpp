// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Bars row: beats per bar, the optional bar note, and the Bar 1
// button.
//
// Beats per bar ([Analysis] BeatsPerBar, 1 to 12, 4 by default; 1 means no
// bars) is chosen while not sampling, like the tracker, and reaches the
// analysis for the next run. The bar note ([MIDI] BarNote, none by default)
// is a second note on every beat 1, on the beat note's channel and timed like
// it; it goes with the other MIDI settings. Bar 1 (key B) makes the beat
// nearest the press beat 1, stamped with the press's own time like a tap.
// Stored values are clamped; nothing is written back until the user changes
// it.

#include "ui/RitmovaFrame.h"

#include "analysis/AnalysisPipeline.h"
#include "midi/OutputScheduler.h"
#include "ui/Identifiers.h"
#include "ui/NoteNames.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {
constexpr int kMaxBeatsPerBar = 12;
constexpr int kDefaultBeatsPerBar = 4;
} // namespace

void RitmovaFrame::createBarRow(wxWindow* panel, wxSizer* parent)
{
    auto* group = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("Bars")), wxHORIZONTAL);
    parent->Add(group, 0, wxEXPAND | wxALL, 5);

    group->Add(new wxStaticText(panel, wxID_STATIC, _("Beats per bar:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    beatsPerBarChoice = new wxChoice(panel, ID_BEATS_PER_BAR);
    for (int n = 1; n <= kMaxBeatsPerBar; ++n)
        beatsPerBarChoice->Append(wxString::Format("%d", n));
    beatsPerBarChoice->SetSelection(kDefaultBeatsPerBar - 1);
    beatsPerBarChoice->SetToolTip(_("Beats in a bar, for the next run (1: no bars)"));
    group->Add(beatsPerBarChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    group->Add(new wxStaticText(panel, wxID_STATIC, _("Bar note:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    barNoteChoice = new wxChoice(panel, ID_BAR_NOTE);
    barNoteChoice->Append(_("None"));
    for (int n = 0; n < 128; ++n)
        barNoteChoice->Append(beatNoteLabel(n));
    barNoteChoice->SetSelection(0);
    barNoteChoice->SetToolTip(_("A second note on every beat 1, on the beat channel"));
    group->Add(barNoteChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    barOneButton = new wxButton(panel, ID_BAR_ONE, _("Bar 1"));
    barOneButton->SetToolTip(_("The beat nearest the press becomes beat 1 (B)"));
    group->Add(barOneButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    barNoteChoice->Disable();
    barOneButton->Disable();

    beatsPerBarChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { onBeatsPerBarSelected(); });
    barNoteChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { onBarNoteSelected(); });
    // Like a tap, the press counts when the button goes down.
    barOneButton->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        if (barOneButton->IsEnabled())
            analysis().barOne();
        event.Skip();
    });
}

void RitmovaFrame::applyStoredBarSettings()
{
    const int beats = readClamped("/Analysis/BeatsPerBar", kDefaultBeatsPerBar, 1, kMaxBeatsPerBar);
    const int note = readClamped("/MIDI/BarNote", -1, -1, 127);
    beatsPerBarChoice->SetSelection(beats - 1);
    barNoteChoice->SetSelection(note + 1);
    analysis().setBeatsPerBar(beats);
    scheduler->setBarNote(note);
}

void RitmovaFrame::onBeatsPerBarSelected()
{
    const int beats = std::max(beatsPerBarChoice->GetSelection(), 0) + 1;
    storeLong("/Analysis/BeatsPerBar", beats);
    analysis().setBeatsPerBar(beats);
}

void RitmovaFrame::onBarNoteSelected()
{
    const int note = std::max(barNoteChoice->GetSelection(), 0) - 1;
    storeLong("/MIDI/BarNote", note);
    scheduler->setBarNote(note);
}

void RitmovaFrame::pressBarOne()
{
    if (barOneButton->IsEnabled())
        analysis().barOne();
}

int RitmovaFrame::barNote() const
{
    return std::max(barNoteChoice->GetSelection(), 0) - 1;
}

void RitmovaFrame::setBarControlsSampling(bool sampling)
{
    beatsPerBarChoice->Enable(!sampling);
    barOneButton->Enable(sampling);
}
