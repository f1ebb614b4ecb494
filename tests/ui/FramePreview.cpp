// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the main window on its own, for screenshots and a look by eye before
// the application object exists. With --demo the plot gets a few seconds of
// synthetic traces so its colours can be judged too.

#include "BareFrameContext.h"
#include "ui/LevelPlot.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cmath>

namespace {

void feedDemoTraces(LevelPlot* plot)
{
    const int columns = plot->GetClientSize().x - 20;
    for (int i = 0; i < columns; ++i) {
        // 120 BPM at 50 columns per second: a beat every 25 columns.
        const float phase = 1.0f - static_cast<float>(i % 25) / 25.0f;
        const float raw = 0.35f + 0.1f * std::sin(i * 0.21f) + (i % 25 == 0 ? 0.25f : 0.0f);
        const float filtered = 0.15f + (i % 25 < 3 ? 0.3f : 0.03f * std::sin(i * 0.7f));
        plot->update({PlotValue{wxColour(0, 200, 0), 0.8f * phase}, PlotValue{wxColour(128, 128, 128), raw},
                      PlotValue{wxColour(128, 128, 0), filtered}});
    }
}

class FramePreviewApp : public wxApp {
    BareFrameContext bare;

public:
    bool OnInit() override
    {
        delete wxLog::SetActiveTarget(new wxLogStderr);
        auto* frame = new RitmovaFrame(wxGetTranslation("Ritmolino"), wxSize(400, 300), bare.context());
        frame->setHelpHooks(HelpHooks{
            [](const wxString& url) { wxLogMessage("would open %s", url); },
            [](const wxAboutDialogInfo& info) { wxLogMessage("would show about %s", info.GetName()); },
        });
        SetTopWindow(frame);
        frame->Show();
        if (argc > 1 && wxString(argv[1]) == "--demo")
            CallAfter([frame] { feedDemoTraces(static_cast<LevelPlot*>(frame->FindWindow(ID_FREQPLOT))); });
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(FramePreviewApp);
