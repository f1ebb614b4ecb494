// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpLinks.h"

#ifndef RITMOLINO_FORUM_HOST
#error "RITMOLINO_FORUM_HOST must be set by the build"
#endif
#ifndef RITMOLINO_WIKI_HOST
#error "RITMOLINO_WIKI_HOST must be set by the build"
#endif
#ifndef RITMOLINO_ABOUT_DEVELOPER
#error "RITMOLINO_ABOUT_DEVELOPER must be set by the build"
#endif
#ifndef RITMOLINO_ABOUT_COPYRIGHT
#error "RITMOLINO_ABOUT_COPYRIGHT must be set by the build"
#endif

namespace {

wxString https(const char* host, const char* pathAndQuery)
{
    return wxString::FromUTF8("https://") + wxString::FromUTF8(host) + wxString::FromUTF8(pathAndQuery);
}

} // namespace

wxString forumPageUrl()
{
    return https(RITMOLINO_FORUM_HOST, "/viewforum.php?f=3");
}

wxString programPageUrl()
{
    return https(RITMOLINO_WIKI_HOST, "/index.php5?title=Ritmolino");
}

wxString familyPageUrl()
{
    return https(RITMOLINO_WIKI_HOST, "/index.php5?title=Ritmova");
}

wxAboutDialogInfo aboutInfo()
{
    // Not translated: these name the program, they do not label the window.
    wxAboutDialogInfo info;
    // Both build-time strings are read as UTF-8 whatever the locale, so accented letters survive;
    // bytes that are not valid UTF-8 would give an empty string.
    info.AddDeveloper(wxString::FromUTF8(RITMOLINO_ABOUT_DEVELOPER));
    info.SetCopyright(wxString::FromUTF8(RITMOLINO_ABOUT_COPYRIGHT));
    info.SetDescription("A basic (and free!) real-time tempo detection utility");
    info.SetName("Ritmolino");
    info.SetVersion("v1.0");
    // The link leads to the family page, not to programPageUrl().
    info.SetWebSite(familyPageUrl(), "Ritmova Web Site");
    return info;
}
