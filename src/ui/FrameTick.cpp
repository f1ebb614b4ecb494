// SPDX-License-Identifier: GPL-3.0-or-later
// The 20 ms tick of the main window: the one place where the analysis leaves
// the program. Each tick takes the beat flag, draws one plot column, sends the
// beat note and the phase controller, and rewrites the status line.

#include "analysis/AnalysisPipeline.h"
#include "audio/AudioCapture.h"
#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"
#include "ui/LevelPlot.h"
#include "ui/RitmovaFrame.h"

#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>

#include <algorithm>

namespace {

// The note off goes out on the third tick after its note on.
constexpr int kNoteOffTick = 4;

// Truncates toward zero; a value no int can hold (or NaN, which the analysis
// never publishes) ends up at the nearer end instead of being undefined.
int truncated(double value)
{
    if (!(value > -1e9))
        return value < 0.0 ? -1000000000 : 0;
    if (value > 1e9)
        return 1000000000;
    return static_cast<int>(value);
}

} // namespace

void RitmovaFrame::onTick(wxTimerEvent&)
{
    if (context.capture.streamLost()) {
        onStreamLost();
        return;
    }

    AnalysisPipeline& pipeline = analysis();
    const bool beat = pipeline.takeBeat();
    const TrackerOutputs out = pipeline.snapshot().tracker;
    const float sc = out.phaseConfidence;

    // The beat trace is black up to a phase confidence of 0.5 and brightens to
    // full green at 1.
    double v = double(sc) - 0.5;
    if (!(v > 0.0))
        v = 0.0;
    const int t = truncated(255.0 - 510.0 * v);
    const int g = std::clamp(255 - t, 0, 255);

    if (!plotColoursSet) {
        plotValues = {PlotValue{wxColour(128, 128, 128), 0.0f}, PlotValue{wxColour(128, 128, 128), 0.0f},
                      PlotValue{wxColour(128, 128, 0), 0.0f}};
        plotColoursSet = true;
    }
    const float tdc = out.tempoConfidence;
    const float phase = out.phase;
    plotValues[0].colour = wxColour(0, static_cast<unsigned char>(g), 0);
    plotValues[1].value = out.inputLevel;
    plotValues[2].value = out.onsetLevel;
    plotValues[0].value = beat ? tdc : phase * tdc;
    plot->update(plotValues);

    // Read every tick, so a change takes effect at once, even for a pending note off.
    const int beatChannel = beatChannelSpin->GetValue();
    const int beatNote = beatNoteChoice->GetSelection();
    const int phaseChannel = phaseChannelSpin->GetValue();
    const int phaseControl = phaseControlSpin->GetValue();

    if (noteOffCountdown > 0 && ++noteOffCountdown == kNoteOffTick) {
        context.midiOut.send(shortMessage(0x80 + beatChannel - 1, beatNote, 0));
        noteOffCountdown = 0;
    }
    if (beat) {
        context.midiOut.send(shortMessage(0x90 + beatChannel - 1, beatNote, 127));
        noteOffCountdown = 1;
        context.midiOut.send(shortMessage(0xB0 + phaseChannel - 1, phaseControl, 127));
    } else {
        sendPhaseController(context.midiOut, phaseChannel, phaseControl, truncated(double(phase) * 16384.0));
    }

    const float bpm = out.bpm;
    const float tc = out.beatConfidence;
    SetStatusText(wxString::Format("BPM: %d - TDC: %3d%% - TC: %3d%% - SC: %3d%% - CPU: %3d%%",
                                   truncated(bpm), truncated(tdc * 100.0), truncated(tc * 100.0),
                                   truncated(sc * 100.0), truncated(context.capture.cpuLoad() * 100.0)));
}
