// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RitmovaFrame.h"

#include "audio/AudioCapture.h"

#include <cmath>

// The Help menu. None of it touches audio, analysis or MIDI; the about box
// only reads the running stream's measured input latency for its diagnostics.

void RitmovaFrame::onForum(wxCommandEvent&)
{
    helpHooks.openUrl(forumPageUrl());
}

// Opens the program's own wiki page; there is no version check of our own.
void RitmovaFrame::onCheckForUpdate(wxCommandEvent&)
{
    helpHooks.openUrl(programPageUrl());
}

void RitmovaFrame::onAbout(wxCommandEvent&)
{
    wxAboutDialogInfo info = aboutInfo();
    const double latency = context.capture.inputLatencyMs();
    if (std::isfinite(latency))
        info.SetDescription(info.GetDescription() +
                            wxString::Format("\n\nAudio input latency (measured): %.1f ms", latency));
    helpHooks.showAbout(info);
}
