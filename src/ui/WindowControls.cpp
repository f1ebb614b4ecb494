// SPDX-License-Identifier: GPL-3.0-or-later
// The window's hands-free controls, and the window's two entry points for
// them; see WindowControls.h.
#include "ui/WindowControls.h"

#include "analysis/AnalysisPipeline.h"
#include "ui/RitmovaFrame.h"

#include <wx/app.h>
#include <wx/tglbtn.h>

namespace {

// Runs `press` on the window's thread with the program's window, if any.
template <typename Press>
void onWindow(Press press)
{
    // Without an application object there is no event queue to post to, so the press is dropped.
    if (wxTheApp)
        wxTheApp->CallAfter([press] {
            // Looked up when the posted call runs, since the window may have closed after queuing;
            // another kind of top window casts to null.
            if (auto* frame = wxDynamicCast(wxTheApp->GetTopWindow(), RitmovaFrame))
                press(*frame);
        });
}

} // namespace

void WindowControls::tap(uint32_t timeMs)
{
    pipeline.tapAt(timeMs);
}
void WindowControls::halveTempo()
{
    pipeline.halveTempo();
}
void WindowControls::doubleTempo()
{
    pipeline.doubleTempo();
}
void WindowControls::nudgeEarlier()
{
    pipeline.nudgeEarlier();
}
void WindowControls::nudgeLater()
{
    pipeline.nudgeLater();
}

void WindowControls::barOne(uint32_t timeMs)
{
    pipeline.barOneAt(timeMs);
}

void WindowControls::pressLock(int state)
{
    onWindow([state](RitmovaFrame& frame) { frame.pressToggle(RitmovaFrame::Toggle::Lock, state); });
}

void WindowControls::pressSample(int state)
{
    onWindow([state](RitmovaFrame& frame) { frame.pressToggle(RitmovaFrame::Toggle::Sample, state); });
}

void RitmovaFrame::pressToggle(Toggle which, int state)
{
    wxToggleButton* toggle = which == Toggle::Lock ? lockToggle : sampleToggle;
    // A negative state inverts the current value: -1 on a pressed button wants false, while 1
    // wants true.
    const bool wanted = state < 0 ? !toggle->GetValue() : state != 0;
    // Asking for the state already held ends here, so repeats send no second event.
    if (!toggle->IsEnabled() || wanted == toggle->GetValue())
        return;
    // SetValue sends no event itself, so one is dispatched below, once handlers can read the new
    // value.
    toggle->SetValue(wanted);
    wxCommandEvent command(wxEVT_TOGGLEBUTTON, toggle->GetId());
    command.SetEventObject(toggle);
    command.SetInt(wanted ? 1 : 0);
    toggle->GetEventHandler()->ProcessEvent(command);
}
