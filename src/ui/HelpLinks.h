// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>

#include <functional>

// Web pages and about-box record of the Help menu. The host names are chosen
// at build time; the paths and queries are fixed.
wxString forumPageUrl();
wxString programPageUrl();
wxString familyPageUrl();

wxAboutDialogInfo aboutInfo();

// Where the Help menu hands its results. The window starts with the default
// browser and the toolkit's about box; tests swap in recorders so nothing is
// launched and no modal dialog waits for a click.
struct HelpHooks {
    std::function<void(const wxString& url)> openUrl;
    std::function<void(const wxAboutDialogInfo& info)> showAbout;
};
