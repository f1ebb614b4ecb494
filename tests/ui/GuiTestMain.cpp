// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the GUI tests: the real toolkit on a private X server, with a
// bare application object.

#include "GuiTestRunner.h"

#include <wx/app.h>

namespace {
class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    return runGuiTests(argc, argv, "ritmolino-ui-test", AppStartup::Runner);
}
