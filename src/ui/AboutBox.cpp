// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RitmovaFrame.h"

// The Help menu. None of it touches audio, analysis or MIDI, so it behaves the
// same whether or not sampling runs.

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
    helpHooks.showAbout(aboutInfo());
}
