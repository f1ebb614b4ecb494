// SPDX-License-Identifier: GPL-3.0-or-later
// The window's input level and keyboard: the gain row under the audio input
// (gain in dB, the automatic level, the gain applied now, and the tracker
// choice), its stored settings, the level hint of the status line, and the
// keyboard shortcuts of the tempo controls.
//
// Kept in one file and one sizer row, bound with Bind() rather than the event
// table, so the rest of the window does not change shape for it.
//
// The shortcuts go through the frame's char hook, which sees a key before the
// focused control does: a handled key never reaches that control, so space
// taps once and never also presses a focused button. A tap is stamped when
// its key event is handled, by the pipeline's own clock.

#include "analysis/AnalysisPipeline.h"
#include "analysis/InputGain.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textentry.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Stored names of the trackers, in the order of the choice's entries.
const wxString kTrackerNames[] = {"classic", "enhanced"};

// A raw level (the plot's grey trace) above this is signal: -60 dBFS.
constexpr float kSignalLevel = 0.001f;
// Signal without an onset for this long earns the hint.
constexpr uint32_t kHintAfterMs = 5000;

wxString gainText(float db)
{
    return wxString::Format("%+.1f dB", double(db));
}

} // namespace

void RitmovaFrame::createLevelRow(wxWindow* panel, wxSizer* into)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    into->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    row->Add(new wxStaticText(panel, wxID_STATIC, _("Gain:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    gainSpin = new wxSpinCtrlDouble(panel, ID_GAIN, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                    InputGain::kMinDb, InputGain::kMaxDb, 0.0, 0.5);
    gainSpin->SetDigits(1);
    gainSpin->SetToolTip(_("Input gain in dB before the analysis (-20 to +40). Raise it when the music never "
                           "reaches the threshold line in the plot."));
    row->Add(gainSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxStaticText(panel, wxID_STATIC, _("dB")), 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);

    autoGainCheck = new wxCheckBox(panel, ID_AUTO_GAIN, _("Auto"));
    autoGainCheck->SetToolTip(_("Automatic level: steers the gain, over seconds, so the music's onsets cross "
                                "the threshold; it starts at the gain set here and never raises noise."));
    row->Add(autoGainCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    gainShown = new wxStaticText(panel, ID_GAIN_SHOWN, gainText(0.0f));
    gainShown->SetToolTip(_("The gain applied now"));
    row->Add(gainShown, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    row->AddStretchSpacer(1);
    row->Add(new wxStaticText(panel, wxID_STATIC, _("Tracker:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    trackerChoice = new wxChoice(panel, ID_TRACKER);
    trackerChoice->Append(_("Classic"));
    trackerChoice->Append(_("Enhanced"));
    trackerChoice->SetSelection(0);
    trackerChoice->SetToolTip(_("The beat tracker of the next run; chosen while not sampling"));
    row->Add(trackerChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    gainSpin->Bind(wxEVT_SPINCTRLDOUBLE, [this](wxSpinDoubleEvent&) { onGainChanged(); });
    gainSpin->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { onGainChanged(); });
    autoGainCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onAutoGainToggled(); });
    trackerChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { onTrackerSelected(); });
    Bind(wxEVT_CHAR_HOOK, &RitmovaFrame::onKeyPressed, this);
}

void RitmovaFrame::addShortcutTooltips()
{
    sampleToggle->SetToolTip(_("Start or stop listening (S)"));
    lockToggle->SetToolTip(_("Hold the tempo and the beat (L)"));
    tapButton->SetToolTip(_("Tap the beat (Space or T)"));
    nudgeEarlierButton->SetToolTip(_("Move the beat earlier (,)"));
    halveButton->SetToolTip(_("Halve the tempo (H)"));
    doubleButton->SetToolTip(_("Double the tempo (D)"));
    nudgeLaterButton->SetToolTip(_("Move the beat later (.)"));
}

void RitmovaFrame::applyStoredLevelSettings()
{
    double db = 0.0;
    if (!context.config.Read("/Audio/GainDb", &db, 0.0) || !std::isfinite(db))
        db = 0.0;
    db = std::clamp(db, double(InputGain::kMinDb), double(InputGain::kMaxDb));
    long autoGain = 0;
    context.config.Read("/Audio/AutoGain", &autoGain, 0L);
    const wxString tracker = context.config.Read("/Analysis/Tracker", kTrackerNames[0]);

    gainSpin->SetValue(db);
    autoGainCheck->SetValue(autoGain == 1);
    trackerChoice->SetSelection(tracker == kTrackerNames[1] ? 1 : 0);
    // Through the pipeline only: nothing is written back until the user changes it.
    analysis().setGainDb(float(db));
    analysis().setAutoGain(autoGain == 1);
    analysis().setTracker(trackerChoice->GetSelection() == 1 ? TrackerKind::Enhanced : TrackerKind::Classic);
    gainShown->SetLabel(gainText(float(db)));
}

void RitmovaFrame::onGainChanged()
{
    const double db = gainSpin->GetValue();
    storeDouble("/Audio/GainDb", db);
    analysis().setGainDb(float(db));
}

void RitmovaFrame::onAutoGainToggled()
{
    const bool on = autoGainCheck->GetValue();
    storeLong("/Audio/AutoGain", on ? 1 : 0);
    analysis().setAutoGain(on);
}

void RitmovaFrame::onTrackerSelected()
{
    const int chosen = std::max(trackerChoice->GetSelection(), 0);
    storeText("/Analysis/Tracker", kTrackerNames[chosen]);
    analysis().setTracker(chosen == 1 ? TrackerKind::Enhanced : TrackerKind::Classic);
}

void RitmovaFrame::setLevelControlsSampling(bool sampling)
{
    trackerChoice->Enable(!sampling);
    hintSinceMs.reset();
}

void RitmovaFrame::showLevel(const AnalysisSnapshot& s)
{
    const wxString shown = gainText(s.gainDb);
    if (gainShown->GetLabel() != shown)
        gainShown->SetLabel(shown);
}

wxString RitmovaFrame::levelHint(const AnalysisSnapshot& s)
{
    // The 5 s count from the latest of: the first block with signal, the
    // newest onset. Without signal there is nothing to hint about, and the
    // enhanced tracker counts no onsets and hears any level: the hint's
    // advice would not help it.
    if (!(s.tracker.inputLevel > kSignalLevel) || analysis().tracker() != TrackerKind::Classic) {
        hintSinceMs.reset();
        return {};
    }
    if (!hintSinceMs)
        hintSinceMs = s.blockMs;
    const uint32_t since = std::max(*hintSinceMs, s.lastOnsetMs);
    if (s.blockMs - since < kHintAfterMs || int32_t(s.blockMs - since) < 0)
        return {};
    if (autoGainCheck->GetValue())
        return wxString::Format(_("Signal but no onsets for 5 s, auto gain %s: no hits above 3 kHz"),
                                gainText(s.gainDb));
    // Short enough for the window's fitted width: the status line is not wrapped.
    return _("Signal but no onsets for 5 s: raise the Gain or tick Auto");
}

void RitmovaFrame::onKeyPressed(wxKeyEvent& event)
{
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    const int code = event.GetKeyCode();
    // In a number field only space acts: the field needs '.', digits and letters.
    wxWindow* focus = FindFocus();
    const bool typing = focus && (dynamic_cast<wxTextEntry*>(focus) || dynamic_cast<wxSpinCtrlDouble*>(focus) ||
                                  (focus->GetParent() && dynamic_cast<wxTextEntry*>(focus->GetParent())));
    if (typing && code != WXK_SPACE) {
        event.Skip();
        return;
    }

    auto press = [](wxWindow* control, wxEventType type, int value) {
        if (!control->IsEnabled())
            return;
        wxCommandEvent command(type, control->GetId());
        command.SetEventObject(control);
        command.SetInt(value);
        control->GetEventHandler()->ProcessEvent(command);
    };
    auto flip = [&](wxToggleButton* toggle) {
        if (!toggle->IsEnabled())
            return;
        toggle->SetValue(!toggle->GetValue());
        press(toggle, wxEVT_TOGGLEBUTTON, toggle->GetValue());
    };

    // No filter for a held key: the toolkit's auto-repeat flag is not set
    // reliably for this event, and a held key is the user's own doing.
    switch (code < 128 ? std::toupper(code) : code) {
    case WXK_SPACE:
    case 'T':
        if (tapButton->IsEnabled())
            analysis().tap();
        break;
    case 'S':
        flip(sampleToggle);
        break;
    case 'L':
        flip(lockToggle);
        break;
    case 'H':
        press(halveButton, wxEVT_BUTTON, 0);
        break;
    case 'D':
        press(doubleButton, wxEVT_BUTTON, 0);
        break;
    case ',':
        press(nudgeEarlierButton, wxEVT_BUTTON, 0);
        break;
    case '.':
        press(nudgeLaterButton, wxEVT_BUTTON, 0);
        break;
    case 'B':
        pressBarOne();
        break;
    default:
        event.Skip();
        break;
    }
}
