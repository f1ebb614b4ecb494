// SPDX-License-Identifier: GPL-3.0-or-later
// The 20 ms tick of the main window: the one place where the analysis leaves
// the program. Each tick takes the beat flag, draws one plot column, sends the
// beat note and the phase controller, and rewrites the status line (led by
// the reason when the MIDI output has failed). With "Predict beats" on, the
// output scheduler sends the beat note and the phase controller instead, and
// the tick only draws and writes the status line (and ends a note it started
// before the switch).

#include "analysis/AnalysisPipeline.h"
#include "audio/AudioCapture.h"
#include "midi/MidiMessages.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "schedule/OutputTiming.h"
#include "platform/Utf8.h"
#include "ui/LevelPlot.h"
#include "ui/RitmovaFrame.h"

#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/spinctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <cmath>
#include <optional>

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
    const AnalysisSnapshot snapshot = pipeline.snapshot();
    const TrackerOutputs& out = snapshot.tracker;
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
    // Beat 1 of a bar stands out in the beat trace.
    if (beat && out.beatInBar == 1)
        plotValues[0].colour = wxColour(255, 200, 0);
    plotValues[1].value = out.inputLevel;
    plotValues[2].value = out.onsetLevel;
    plotValues[0].value = beat ? tdc : phase * tdc;
    // The level a high-passed peak must pass to be an onset: the detector's
    // threshold plus the rise it needs, on the olive trace's scale.
    std::optional<PlotValue> thresholdLine;
    if (pipeline.tracker() == TrackerKind::Classic)
        thresholdLine = PlotValue{wxColour(200, 60, 60), snapshot.onsetThreshold + 0.1f};
    plot->update(plotValues, thresholdLine);
    showLevel(snapshot);

    // Read every tick, so a change takes effect at the next beat.
    const int beatChannel = beatChannelSpin->GetValue();
    const int beatNote = beatNoteChoice->GetSelection();
    const int phaseChannel = phaseChannelSpin->GetValue();
    const int phaseControl = phaseControlSpin->GetValue();

    // The note off goes to the channel and note of its note on: one sent to
    // a note changed meanwhile would leave the first sounding for ever.
    if (noteOffCountdown > 0 && ++noteOffCountdown == kNoteOffTick)
        sendTickNoteOffs();
    // A beat the scheduler already sent (Predict was on until just now) is not sent twice.
    const uint64_t scheduled = scheduler->lastBeatSent();
    const bool predicted = outputTiming().predict.load(std::memory_order_relaxed) ||
                           (beat && scheduled > 0 && scheduled >= snapshot.beats);
    if (predicted) {
        // The scheduler sends the beat note and the phase controller.
    } else if (beat) {
        // A new beat inside the countdown takes over its note off; a note
        // that changed meanwhile is ended first, or nothing would end it.
        if (noteOffCountdown > 0 && (noteOffChannel != beatChannel || noteOffNote != beatNote))
            context.midiOut.send(noteOff(noteOffChannel, noteOffNote));
        if (noteOffCountdown > 0 && barNoteOff >= 0)
            context.midiOut.send(noteOff(noteOffChannel, barNoteOff));
        context.midiOut.send(noteOn(beatChannel, beatNote));
        noteOffCountdown = 1;
        noteOffChannel = beatChannel;
        noteOffNote = beatNote;
        // The bar note, when chosen, goes with every beat 1 and ends with the beat note.
        barNoteOff = -1;
        if (out.beatInBar == 1 && barNote() >= 0) {
            barNoteOff = barNote();
            context.midiOut.send(noteOn(beatChannel, barNoteOff));
        }
        context.midiOut.send(controlChange(phaseChannel, phaseControl, 127));
    } else {
        sendPhaseController(context.midiOut, phaseChannel, phaseControl, truncated(double(phase) * 16384.0));
    }

    const float bpm = out.bpm;
    const float tc = out.beatConfidence;
    const wxString hint = levelHint(snapshot);
    if (!hint.empty()) {
        SetStatusText(hint);
        return;
    }
    // No tempo is shown before there is any evidence of one.
    const wxString shownBpm = out.tempoFound ? wxString::Format("%d", truncated(bpm)) : wxString("--");
    wxString status = wxString::Format("BPM: %s - TDC: %3d%% - TC: %3d%% - SC: %3d%% - CPU: %3d%%", shownBpm,
                                       truncated(tdc * 100.0), truncated(tc * 100.0), truncated(sc * 100.0),
                                       truncated(context.capture.cpuLoad() * 100.0));
    // Where the latest beat sits in its bar, while bars are counted.
    if (out.beatInBar > 0 && snapshot.beatsPerBar > 1)
        status += wxString::Format(" - Beat %d/%d", out.beatInBar, snapshot.beatsPerBar);
    if (const double input = context.capture.inputLatencyMs(); std::isfinite(input))
        status += wxString::Format(" - In: %d ms", int(std::lround(input)));
    // A MIDI output that failed (its synth quit) sends nothing more until a
    // device is chosen again; the analysis goes on, and the line says so first.
    if (context.withoutMidi)
        status = _("No MIDI port - ") + status;
    else if (context.midiOut.sendError() != 0)
        status = wxString::Format(context.midiOut.jackPortOn()
                                      ? _("MIDI output failed (%s); press \"Sample\" again to retry - ")
                                      : _("MIDI output failed (%s); choose a MIDI device to send again - "),
                                  wxString(wideFromUtf8(context.midiOut.sendErrorText().c_str()))) +
                 status;
    SetStatusText(status + syncStatusText());
}

// The tick's note off, due within three ticks, goes now, to the port of this
// moment and the channel and note of its note on: the port or the output is
// about to go.
void RitmovaFrame::releaseMidiOutput()
{
    scheduler->releasePort();
    if (noteOffCountdown > 0)
        sendTickNoteOffs();
}

void RitmovaFrame::sendTickNoteOffs()
{
    context.midiOut.send(noteOff(noteOffChannel, noteOffNote));
    if (barNoteOff >= 0)
        context.midiOut.send(noteOff(noteOffChannel, barNoteOff));
    barNoteOff = -1;
    noteOffCountdown = 0;
}
