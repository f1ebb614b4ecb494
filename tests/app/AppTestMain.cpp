// Entry point of the application tests: the real RitmovaApp is the toolkit's
// application object, on a private X server, and each test runs its start-up
// (OnInit) and its exit (OnExit) itself, as the toolkit would around its main
// loop. No modal box can hang the run: the toolkit's log goes to stderr,
// assertions fail the test, and the application's boxes are recorded.

#include "XvfbServer.h"
#include "app/RitmovaApp.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wxWidgets assertion \"" << cond.utf8_str() << "\" failed in " << func.utf8_str() << ": " << msg.utf8_str();
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(RitmovaApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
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

    // The application's settings go to a scratch folder, never the user's.
    char scratch[] = "/tmp/ritmolino-app-test-XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", scratch, 1);

    if (!wxEntryStart(argc, argv) || !wxTheApp) {
        std::fprintf(stderr, "cannot initialise wxWidgets on %s\n", display.c_str());
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(failOnAssert);

    const int result = RUN_ALL_TESTS();

    for (wxWindow* window : wxTopLevelWindows)
        window->Destroy();
    wxTheApp->ProcessIdle();
    wxEntryCleanup();
    std::filesystem::remove_all(scratch);
    return result;
}
