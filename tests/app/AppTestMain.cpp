// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the application tests: the real RitmovaApp is the toolkit's
// application object, on a private X server, and each test runs its start-up
// (OnInit) and its exit (OnExit) itself, as the toolkit would around its main
// loop. The application's boxes are recorded by the tests.

#include "app/RitmovaApp.h"
#include "ui/GuiTestRunner.h"

wxIMPLEMENT_APP_NO_MAIN(RitmovaApp);

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv, "ritmolino-app-test", AppStartup::Tests);
}
