// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RitmovaFrame.h"

#include <wx/choice.h>
#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <cstdio>

// The window's settings. Each key string is used exactly as written here, in
// every read and every write (some have a leading "/", some do not; both
// address the same groups because the store's path stays at the root).
//
// Everything is read once, while the window is built. Device and MIDI settings
// are written, and flushed to disk, the moment their control changes; the
// geometry when the window goes. Stored values are not trusted: numbers are
// brought into their control's range and the window back onto a screen.

void RitmovaFrame::fillDeviceList(wxChoice* list, const std::map<std::wstring, int>& devices, const wxString& key,
                                  int defaultIndex)
{
    const wxString stored = context.config.Read(key, wxString());
    int chosen = wxNOT_FOUND;
    int position = 0;
    for (const auto& [label, index] : devices) {
        list->Append(wxString(label));
        if (chosen == wxNOT_FOUND && (stored.empty() ? index == defaultIndex : wxString(label) == stored))
            chosen = position;
        ++position;
    }
    list->SetSelection(chosen != wxNOT_FOUND ? chosen : 0);
}

// The rate shown now, when there is one; otherwise the stored one.
double RitmovaFrame::wantedSampleRate() const
{
    double shown = 0.0;
    if (sampleRateChoice->GetSelection() != wxNOT_FOUND &&
        sampleRateChoice->GetStringSelection().ToCDouble(&shown) && shown != -1.0)
        return shown;
    double stored = 44100.0;
    if (!context.config.Read("/Audio/SampleRate", &stored, 44100.0))
        stored = 44100.0;
    return stored;
}

void RitmovaFrame::applyStoredMidiParameters()
{
    auto read = [this](const wxString& key, long fallback, long low, long high) {
        return readClamped(key, fallback, low, high);
    };
    beatChannelSpin->SetValue(read("MIDI/BeatNoteChannel", 1, 1, 16));
    beatNoteChoice->SetSelection(read("MIDI/BeatNote", 0, 0, static_cast<long>(beatNoteChoice->GetCount()) - 1));
    phaseChannelSpin->SetValue(read("MIDI/BeatPhaseChannel", 1, 1, 16));
    phaseControlSpin->SetValue(read("MIDI/BeatPhaseControl", 0, 0, 127));
    updateSchedulerDestinations();
}

void RitmovaFrame::applyStoredGeometry()
{
    const wxPoint fitted = GetPosition();
    long x = fitted.x;
    long y = fitted.y;
    context.config.Read("Window/x", &x, x);
    context.config.Read("Window/y", &y, y);

    const wxSize current = GetSize();
    long w = current.x;
    long h = current.y;
    context.config.Read("Window/w", &w, w);
    context.config.Read("Window/h", &h, h);

    // The file may hold any number: bring each far enough in that the sums
    // below cannot overflow, yet keep a place off every screen off them all.
    constexpr long farthest = 1L << 20;
    x = std::clamp(x, -farthest, farthest);
    y = std::clamp(y, -farthest, farthest);
    w = std::clamp(w, 0L, farthest);
    h = std::clamp(h, 0L, farthest);

    // No smaller than the layout needs, no larger than the screen it lands on.
    const wxSize least = GetMinSize();
    int display = wxDisplay::GetFromPoint(wxPoint(static_cast<int>(x + w / 2), static_cast<int>(y)));
    const wxRect area = wxDisplay(display != wxNOT_FOUND ? static_cast<unsigned>(display) : 0u).GetClientArea();
    w = std::max<long>(std::min<long>(w, area.width), least.x);
    h = std::max<long>(std::min<long>(h, area.height), least.y);

    // The middle of the title bar must be on a screen, or the user could not
    // grab the window: otherwise centre it on the main screen.
    const wxPoint grip(static_cast<int>(x + w / 2), static_cast<int>(y + 10));
    if (wxDisplay::GetFromPoint(grip) == wxNOT_FOUND) {
        x = area.x + (area.width - w) / 2;
        y = area.y + (area.height - h) / 2;
    }
    SetSize(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
            wxSIZE_ALLOW_MINUS_ONE);

    long maximised = 0;
    context.config.Read("Window/m", &maximised, 0L);
    if (maximised == 1)
        Maximize(true);
}

// A maximised window keeps the normal position and size of an earlier run.
void RitmovaFrame::saveGeometry()
{
    const bool maximised = IsMaximized();
    if (!maximised) {
        const wxPoint position = GetPosition();
        const wxSize size = GetSize();
        context.config.Write("Window/x", static_cast<long>(position.x));
        context.config.Write("Window/y", static_cast<long>(position.y));
        context.config.Write("Window/w", static_cast<long>(size.x));
        context.config.Write("Window/h", static_cast<long>(size.y));
    }
    context.config.Write("Window/m", maximised ? 1L : 0L);
    flushSettings();
}

int RitmovaFrame::readClamped(const wxString& key, long fallback, long low, long high) const
{
    long value = fallback;
    context.config.Read(key, &value, fallback);
    return static_cast<int>(std::clamp(value, low, high));
}

void RitmovaFrame::storeText(const wxString& key, const wxString& value)
{
    context.config.Write(key, value);
    flushSettings();
}

void RitmovaFrame::storeLong(const wxString& key, long value)
{
    context.config.Write(key, value);
    flushSettings();
}

// The toolkit writes a double in "%g" form, independent of the locale: 44100
// is stored as the text 44100.
void RitmovaFrame::storeDouble(const wxString& key, double value)
{
    context.config.Write(key, value);
    flushSettings();
}

// Written through to disk at once, so a crash or a killed session keeps every
// choice. A store that cannot be written is no reason to stop the music: say
// so once on the console, and never in a box that would block the window.
void RitmovaFrame::flushSettings()
{
    bool written = false;
    {
        wxLogNull quiet;
        written = context.config.Flush();
    }
    if (!written && !settingsWriteFailed) {
        settingsWriteFailed = true;
        std::fprintf(stderr, "ritmolino: cannot save the settings; changes are kept until the program ends\n");
    }
}
