// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsStore.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/memconf.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Takes over the toolkit's log and its assertion handler for as long as it
// lives and remembers whether anything worse than information was said. In a
// GUI program the defaults would turn a parse error into a modal box, and a
// line such as "=" (an empty key) into an assertion dialog.
class CollectingLog : public wxLog {
public:
    CollectingLog() : previous(wxLog::SetActiveTarget(this)), previousAssert(wxSetAssertHandler(&onAssert))
    {
        current = this;
    }
    ~CollectingLog() override
    {
        current = nullptr;
        wxSetAssertHandler(previousAssert);
        wxLog::SetActiveTarget(previous);
    }

    bool complained = false;
    wxString first;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        if (level > wxLOG_Warning)
            return;
        if (!complained)
            first = text;
        complained = true;
    }

private:
    static void onAssert(const wxString&, int, const wxString&, const wxString& condition, const wxString&)
    {
        if (current && !current->complained) {
            current->complained = true;
            current->first = condition;
        }
    }

    static inline CollectingLog* current = nullptr;
    wxLog* previous;
    wxAssertHandler_t previousAssert;
};

wxString asideName(const wxString& path)
{
    wxString aside = path + ".corrupt";
    for (int n = 2; wxFileName::Exists(aside) && n < 1000; ++n)
        aside = wxString::Format("%s.corrupt-%d", path, n);
    return aside;
}

std::unique_ptr<wxFileConfig> makeStore(const wxString& path)
{
    return std::make_unique<wxFileConfig>("Ritmolino", wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
}

} // namespace

wxString settingsFilePath()
{
    wxString home;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored, says the XDG base directory rule.
    if (xdg && xdg[0] == '/')
        home = wxString::FromUTF8(xdg);
    else
        home = wxGetHomeDir() + "/.config";
    return home + "/Ritmolino/Ritmolino.conf";
}

std::unique_ptr<wxFileConfig> openSettingsStore(const wxString& path, wxString& notice)
{
    notice.clear();
    CollectingLog log;

    // The toolkit does not make the folder itself, and every save would fail.
    const wxFileName file(path);
    if (!wxFileName::DirExists(file.GetPath()))
        wxFileName::Mkdir(file.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // Should that fail, the first save says so; it says nothing about the file.
    log.complained = false;

    // Something that is there but is no readable file (a folder, a file
    // without read permission) would be replaced at the first save.
    bool readable = true;
    if (wxFileName::Exists(path)) {
        std::FILE* probe = file.FileExists() ? std::fopen(path.fn_str(), "rb") : nullptr;
        if (probe)
            std::fclose(probe);
        else
            readable = false;
    }

    std::unique_ptr<wxFileConfig> store;
    if (readable) {
        store = makeStore(path);
        if (!log.complained)
            return store;
        // Gone without writing back what little it understood.
        store->DisableAutoSave();
        store.reset();
    }

    // Keep the bad file for the user, and start with the defaults.
    const wxString aside = asideName(path);
    if (wxRenameFile(path, aside, false)) {
        notice = wxString::Format(_("The settings in %s could not be read; they were kept as %s and the "
                                    "defaults are in use."),
                                  path, aside);
        store = makeStore(path);
    } else {
        // Writing over a file we could not move would lose it: keep this
        // run's settings in memory only.
        notice = wxString::Format(_("The settings in %s could not be read and the defaults are in use; "
                                    "changes will not be saved."),
                                  path);
        store = std::make_unique<wxMemoryConfig>();
    }
    std::fprintf(stderr, "ritmolino: %s\n", static_cast<const char*>(notice.utf8_str()));
    if (!log.first.empty())
        std::fprintf(stderr, "ritmolino: %s\n", static_cast<const char*>(log.first.utf8_str()));
    return store;
}
