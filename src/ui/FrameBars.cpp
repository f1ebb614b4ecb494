// SPDX-License-Identifier: GPL-3.0-or-later
// The window's bar controls: beats per bar, the optional bar note, and the
// Bar 1 button.
//
// Beats per bar ([Analysis] BeatsPerBar, 1 to 12, 4 by default; 1 means no
// bars) is chosen while not sampling, like the tracker, and reaches the
// analysis for the next run. Its last choice, Auto ([Analysis] FindMeter),
// lets the enhanced tracker find 3 or 4 as it goes; the number chosen before
// stays stored for when Auto is turned off. The bar note ([MIDI] BarNote, none by default)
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
#include <wx/stattext.h>

#include <algorithm>

namespace {
constexpr int kMaxBeatsPerBar = 12;
constexpr int kDefaultBeatsPerBar = 4;
} // namespace

void RitmovaFrame::createBarControls(wxWindow* panel)
{
    // No row of their own: the window stays as tall as it was, for small
    // screens. Beats per bar goes beside the tracker (both are chosen for the
    // next run), the bar note beside the beat note, Bar 1 with the buttons
    // that correct the beat.
    wxSizer* levelRow = trackerChoice->GetContainingSizer();
    levelRow->Add(new wxStaticText(panel, wxID_STATIC, _("Beats per bar:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    beatsPerBarChoice = new wxChoice(panel, ID_BEATS_PER_BAR);
    for (int n = 1; n <= kMaxBeatsPerBar; ++n)
        beatsPerBarChoice->Append(wxString::Format("%d", n));
    beatsPerBarChoice->Append(_("Auto"));
    beatsPerBarChoice->SetSelection(kDefaultBeatsPerBar - 1);
    beatsPerBarChoice->SetToolTip(_("Beats in a bar, for the next run (1: no bars; Auto: 3 or 4, found by the "
                                    "enhanced tracker)"));
    levelRow->Add(beatsPerBarChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxSizer* beatRow = beatNoteChoice->GetContainingSizer();
    beatRow->Add(new wxStaticText(panel, wxID_STATIC, _("Bar note:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    barNoteChoice = new wxChoice(panel, ID_BAR_NOTE);
    barNoteChoice->Append(_("None"));
    for (int n = 0; n < 128; ++n)
        barNoteChoice->Append(beatNoteLabel(n));
    barNoteChoice->SetSelection(0);
    barNoteChoice->SetToolTip(_("A second note on every beat 1, on the beat channel"));
    beatRow->Add(barNoteChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5); // the beat note keeps the extra width

    wxSizer* buttonRow = nudgeLaterButton->GetContainingSizer();
    barOneButton = new wxButton(panel, ID_BAR_ONE, _("Bar 1"));
    barOneButton->SetToolTip(_("The beat nearest the press becomes beat 1 (B)"));
    buttonRow->Add(barOneButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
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
    const bool findMeter = readClamped("/Analysis/FindMeter", 0, 0, 1) == 1;
    const int note = readClamped("/MIDI/BarNote", -1, -1, 127);
    beatsPerBarChoice->SetSelection(findMeter ? kMaxBeatsPerBar : beats - 1);
    analysis().setFindMeter(findMeter);
    barNoteChoice->SetSelection(note + 1);
    analysis().setBeatsPerBar(beats);
    scheduler->setBarNote(note);
}

void RitmovaFrame::onBeatsPerBarSelected()
{
    const int selected = std::max(beatsPerBarChoice->GetSelection(), 0);
    const bool findMeter = selected == kMaxBeatsPerBar;
    storeLong("/Analysis/FindMeter", findMeter ? 1 : 0);
    analysis().setFindMeter(findMeter);
    if (findMeter)
        return;
    storeLong("/Analysis/BeatsPerBar", selected + 1);
    analysis().setBeatsPerBar(selected + 1);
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
