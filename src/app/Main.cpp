// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point. The command line is answered before the toolkit
// starts (--help and --version need no display); then the toolkit runs the
// application object.
#include "app/CommandLine.h"
#include "app/RitmovaApp.h"

#include <iostream>

wxIMPLEMENT_APP_NO_MAIN(RitmovaApp);

int main(int argc, char** argv)
{
    if (const auto status = answerCommandLine(argc, argv, std::cout, std::cerr))
        return *status;
    // The toolkit says -1 when it cannot start (no display) or the
    // application refuses to (no MIDI output).
    const int status = wxEntry(argc, argv);
    return status == -1 ? kExitCannotStart : status;
}
