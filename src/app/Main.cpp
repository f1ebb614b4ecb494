// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point. Without options of its own it is the toolkit's
// standard start of a GUI program, as always; --headless and --list-devices
// run without a window and without starting the GUI toolkit, which needs a
// display (CommandLine.h lists them).
#include "app/CommandLine.h"
#include "app/HeadlessRunner.h"
#include "app/RitmovaApp.h"

#include <wx/init.h>

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(RitmovaApp);

int main(int argc, char** argv)
{
    CommandLine options;
    std::string error;
    if (!parseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "ritmolino: %s\n", error.c_str());
        return 2;
    }
    if (!options.windowless())
        return wxEntry(argc, argv);

    // A console application object: the settings file and the log need the
    // toolkit's base, and nothing here may open a display.
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxAppConsole; });
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "ritmolino: the toolkit's base could not start\n");
        return 1;
    }
    return options.listDevices ? listDevices() : runHeadless(options);
}
