// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Timing row and the output scheduler behind it.
//
// Three settings decide how beats leave the program: "Predict beats" (the
// beat note is scheduled ahead from the clock's next beat instead of going
// out on the tick after it), "Offset" (added to every scheduled beat, to
// cancel the latency of the user's own chain) and "MIDI clock". They live in
// the shared outputTiming(), which this file alone writes and the output
// threads read. Like the other MIDI settings they are enabled with a usable
// MIDI device and stored the moment they change; stored values are clamped.
//
// The row is built in one function and its events bound there, so it stays
// apart from the rest of the window's layout and event table.

#include "ui/RitmovaFrame.h"

#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "ui/Identifiers.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {
constexpr int kOffsetLimitMs = OutputTiming::kOffsetLimitMs;
}

void RitmovaFrame::createTimingControls(wxWindow* panel, wxSizer* parent)
{
    auto* group = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("Timing")), wxHORIZONTAL);
    parent->Add(group, 0, wxEXPAND | wxALL, 5);

    predictCheck = new wxCheckBox(panel, ID_PREDICT, _("Predict beats"));
    group->Add(predictCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(new wxStaticText(panel, wxID_STATIC, _("Offset ms:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    offsetSpin = new wxSpinCtrl(panel, ID_OFFSET, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                -kOffsetLimitMs, kOffsetLimitMs, 0);
    group->Add(offsetSpin, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    midiClockCheck = new wxCheckBox(panel, ID_MIDI_CLOCK, _("MIDI clock"));
    group->Add(midiClockCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    for (wxWindow* control : std::initializer_list<wxWindow*>{predictCheck, offsetSpin, midiClockCheck})
        control->Disable();

    predictCheck->Bind(wxEVT_CHECKBOX, &RitmovaFrame::onPredictToggled, this, ID_PREDICT);
    midiClockCheck->Bind(wxEVT_CHECKBOX, &RitmovaFrame::onMidiClockToggled, this, ID_MIDI_CLOCK);
    // Typing into the spin control's text field counts as a change too.
    offsetSpin->Bind(wxEVT_SPINCTRL, &RitmovaFrame::onOffsetChanged, this, ID_OFFSET);
    offsetSpin->Bind(wxEVT_TEXT, &RitmovaFrame::onOffsetChanged, this, ID_OFFSET);
}

void RitmovaFrame::applyStoredTimingSettings()
{
    auto read = [this](const wxString& key, long low, long high) { return readClamped(key, 0, low, high); };
    predictCheck->SetValue(read("Timing/Predict", 0, 1) == 1);
    offsetSpin->SetValue(read("Timing/OffsetMs", -kOffsetLimitMs, kOffsetLimitMs));
    midiClockCheck->SetValue(read("MIDI/Clock", 0, 1) == 1);

    OutputTiming& timing = outputTiming();
    timing.predict.store(predictCheck->GetValue());
    timing.offsetMs.store(offsetSpin->GetValue());
    timing.midiClock.store(midiClockCheck->GetValue());
}

void RitmovaFrame::onPredictToggled(wxCommandEvent&)
{
    outputTiming().predict.store(predictCheck->GetValue());
    storeLong("Timing/Predict", predictCheck->GetValue() ? 1 : 0);
}

void RitmovaFrame::onOffsetChanged(wxCommandEvent&)
{
    outputTiming().offsetMs.store(offsetSpin->GetValue());
    storeLong("Timing/OffsetMs", offsetSpin->GetValue());
}

void RitmovaFrame::onMidiClockToggled(wxCommandEvent&)
{
    outputTiming().midiClock.store(midiClockCheck->GetValue());
    storeLong("MIDI/Clock", midiClockCheck->GetValue() ? 1 : 0);
}

void RitmovaFrame::updateSchedulerDestinations()
{
    scheduler->setBeatNote(beatChannelSpin->GetValue(), beatNoteChoice->GetSelection());
    scheduler->setPhaseController(phaseChannelSpin->GetValue(), phaseControlSpin->GetValue());
}
