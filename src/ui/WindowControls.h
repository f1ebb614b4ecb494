// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's side of hands-free control. The tempo operations go straight
// to the analysis's queue from whichever thread they come on, as the window's
// own buttons do. Sample and Lock are presses of the window's own toggle
// buttons, run on the window's thread (posted through the application, which
// outlives every window), so that the buttons, the enabled controls and the
// analysis never disagree; a press that arrives when there is no window any
// more, or while its button is disabled, does nothing, as a click would.

#include "control/Controls.h"

class AnalysisPipeline;

class WindowControls final : public Controls {
public:
    explicit WindowControls(AnalysisPipeline& pipeline) : pipeline(pipeline) {}

    void tap(uint32_t timeMs) override;
    void halveTempo() override;
    void doubleTempo() override;
    void nudgeEarlier() override;
    void nudgeLater() override;
    void barOne(uint32_t timeMs) override;
    void setLocked(bool locked) override { pressLock(locked ? 1 : 0); }
    void toggleLocked() override { pressLock(-1); }
    void setSampling(bool sampling) override { pressSample(sampling ? 1 : 0); }
    void toggleSampling() override { pressSample(-1); }

private:
    // 0 off, 1 on, -1 the other way.
    static void pressLock(int state);
    static void pressSample(int state);

    AnalysisPipeline& pipeline;
};
