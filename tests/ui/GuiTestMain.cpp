// Entry point of the GUI tests: a private X server, the real toolkit, and no
// way for the toolkit to open a modal box that would hang a headless run.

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

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Assertions fail the running test instead of asking the user what to do.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wxWidgets assertion \"" << cond.utf8_str() << "\" failed in " << func.utf8_str() << ": " << msg.utf8_str();
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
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
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    // Anything the toolkit stores goes to a scratch folder that exists, never
    // into the user's own configuration.
    char scratch[] = "/tmp/ritmolino-ui-test-XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", scratch, 1);

    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot initialise wxWidgets on %s\n", display.c_str());
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(failOnAssert);

    const int result = RUN_ALL_TESTS();

    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::filesystem::remove_all(scratch);
    return result;
}
