// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTestRunner.h"

#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Installed as the wxWidgets assertion handler by runGuiTests. The failure is reported at the
// asserting file and line and the handler then returns, so the test carries on.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wxWidgets assertion \"" << cond.utf8_str() << "\" failed in " << func.utf8_str() << ": " << msg.utf8_str();
}

} // namespace

int runGuiTests(int argc, char** argv, const char* scratchName, AppStartup startup)
{
    // Takes Google Test's own flags out of argv, so wxEntryStart below gets what is left.
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs at build time, where there may be no X server at all.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    XvfbServer xvfb;
    const std::string display = xvfb.start();
    if (display.empty()) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", xvfb.error().c_str());
        return 1;
    }
    // GTK reads these variables as it initialises, so they must be set before wxEntryStart.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // Anything stored goes to a scratch folder that exists, never into the
    // user's own configuration.
    std::string scratch = std::string("/tmp/") + scratchName + "-XXXXXX";
    // mkdtemp overwrites the six X's in place, so scratch holds the real path from here on.
    if (!mkdtemp(scratch.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);

    const bool runnerStarts = startup == AppStartup::Runner;
    if (!wxEntryStart(argc, argv) || !wxTheApp || (runnerStarts && !wxTheApp->CallOnInit())) {
        std::fprintf(stderr, "cannot initialise wxWidgets on %s\n", display.c_str());
        return 1;
    }
    // SetActiveTarget hands back the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(failOnAssert);

    const int result = RUN_ALL_TESTS();

    // Destroy on a top-level window queues the deletion; ProcessIdle carries it out while the
    // application object still exists.
    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    wxTheApp->ProcessIdle();
    if (runnerStarts)
        wxTheApp->OnExit();
    wxEntryCleanup();
    std::filesystem::remove_all(scratch);
    return result;
}
