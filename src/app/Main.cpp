// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point. The command line is answered before the toolkit
// starts (--help and --version need no display). Without options of its own
// it is the toolkit's standard start of a GUI program, as always; --headless
// and --list-devices run without a window and without starting the GUI
// toolkit, which needs a display (CommandLine.h lists them).
#include "app/CommandLine.h"
#include "app/HeadlessRunner.h"
#include "app/RitmovaApp.h"

#include <wx/init.h>

#include <cstdio>
#include <iostream>

wxIMPLEMENT_APP_NO_MAIN(RitmovaApp);

int main(int argc, char** argv)
{
    if (const auto status = answerCommandLine(argc, argv, std::cout, std::cerr))
        return *status;
    CommandLine options;
    std::string error;
    if (!parseCommandLine(argc, argv, options, error)) {
        std::fprintf(stderr, "ritmolino: %s\n", error.c_str());
        return kExitBadArguments;
    }
    if (!options.windowless()) {
        // The toolkit says -1 when it cannot start (no display) or the
        // application refuses to (no MIDI output).
        const int status = wxEntry(argc, argv);
        return status == -1 ? kExitCannotStart : status;
    }

    // A console application object: the settings file and the log need the
    // toolkit's base, and nothing here may open a display.
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxAppConsole; });
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "ritmolino: the toolkit's base could not start\n");
        return kExitCannotStart;
    }
    return options.listDevices ? listDevices() : runHeadless(options);
}
