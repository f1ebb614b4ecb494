// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RitmovaApp.h"

#include "analysis/AnalysisPipeline.h"
#include "app/ControlMenu.h"
#include "app/HandsFree.h"
#include "app/ProgramShutdown.h"
#include "app/SettingsStore.h"
#include "audio/PipeWireName.h"
#include "audio/SilenceAlsa.h"
#include "dsp/FFTEngine.h"
#include "schedule/OutputTiming.h"
#include "sync/SyncOutput.h"
#include "ui/FrameContext.h"
#include "ui/RitmovaFrame.h"
#include "ui/WindowControls.h"

#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cstdio>

wxBEGIN_EVENT_TABLE(RitmovaApp, wxApp)
wxEND_EVENT_TABLE()

namespace {

// Whether the settings send the beat somewhere besides MIDI.
bool otherOutputsOn(wxConfigBase& config)
{
    long link = 0;
    config.Read("Sync/Link", &link, 0L);
    const std::string osc = config.Read("Sync/OscTarget", wxString()).Trim().Trim(false).ToStdString(wxConvUTF8);
    return link == 1 || (!osc.empty() && SyncOutput::validOscUrl(osc));
}

} // namespace

RitmovaApp::RitmovaApp()
{
    config = openSettingsStore(settingsFilePath(), settingsNotice).release();
}

RitmovaApp::~RitmovaApp() = default;

void RitmovaApp::selectFFTEngine(const char* fftwLibrary)
{
    installBuiltinFFT();
    bindFFTWFrom(fftwLibrary); // the built-in engine stays when it is missing
}

wxString RitmovaApp::noMidiOutputText()
{
    return _("No MIDI output device could be opened, so Ritmolino has nowhere to send the beat and will close.\n\n"
             "Ritmolino sends MIDI through the ALSA sequencer. To get an output port:\n"
             "- start a software synthesiser (for example FluidSynth or Qsynth) before Ritmolino;\n"
             "- or load a virtual MIDI port: sudo modprobe snd-virmidi (or snd-seq-dummy for "
             "\"Midi Through\");\n"
             "- check that the ALSA sequencer exists (/dev/snd/seq; sudo modprobe snd-seq) and that "
             "your user may use it (usually as a member of the \"audio\" group).\n\n"
             "Then start Ritmolino again.");
}

bool RitmovaApp::OnInit()
{
    // Before anything opens ALSA: the name PipeWire's graph shows.
    namePipeWireStreams();
    selectFFTEngine(fftwLibrary.c_str());

    // Every PortAudio error goes through the one place that shows boxes.
    capture.errorReporter = [this](const wxString& text, const wxString& caption, long style) {
        messages(text, caption, style);
    };
    if (capture.initialise() != 0)
        return false;
    // Before any stream can open: every block goes straight to the analysis.
    capture.blockCallback = &RitmovaApp::audioBlockCallback;

    // PortMidi looks through ALSA too; keep its complaints off the console.
    silenceAlsaErrors();
    // With the JACK MIDI port on, MIDI goes there whatever PortMidi offers
    // (the window opens the port).
    long jackMidi = 0;
    config->Read("MIDI/JackPort", &jackMidi, 0L);
    const bool midiOpened = midiOut.open() == 0 || jackMidi == 1;
    // Without MIDI, Link or OSC may still have somewhere to send the beat;
    // the status line then says there is no MIDI port.
    const bool withoutMidi = !midiOpened && otherOutputsOn(*config);
    if (!midiOpened && !withoutMidi) {
        // Ending without a word would look like a program that never started.
        messages(noMidiOutputText(), "Ritmolino", wxOK | wxICON_ERROR);
        midiOut.shutdown();
        capture.terminate();
        return false;
    }

    wxInitAllImageHandlers();

    frame = new RitmovaFrame(wxGetTranslation("Ritmolino"), wxSize(400, 300),
                             FrameContext{capture, midiOut, *config, messages, withoutMidi});
    if (!settingsNotice.empty())
        frame->SetStatusText(settingsNotice);
    sync = std::make_unique<SyncOutput>(analysis(), outputTiming(), systemClock());
    frame->attachSync(*sync);
    sync->start();
    controls = std::make_unique<WindowControls>(analysis());
    handsFree = std::make_unique<HandsFree>(*controls, systemClock(), [](const std::string& line) {
        std::fprintf(stderr, "ritmolino: %s\n", line.c_str());
    });
    handsFree->start(*config);
    if (!handsFree->notice().empty())
        frame->SetStatusText(wxString::FromUTF8(handsFree->notice()));
    addControlMenu(*frame, *handsFree, *config);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int RitmovaApp::OnExit()
{
    // The window is gone: nothing may act for it any more.
    shutDownProgram(handsFree.get(), sync.get(), capture, midiOut);
    if (config) {
        wxLogNull quiet; // a failed last save must not pop a box on the way out
        delete config;
        config = nullptr;
    }
    frame = nullptr;
    return wxApp::OnExit();
}

int RitmovaApp::audioBlockCallback(const void* input, void*, unsigned long frameCount,
                                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                   void* userData)
{
    // Every block counts on the audio clock, even one that is dropped.
    const uint32_t stampMs = static_cast<AudioCapturePortAudio*>(userData)->stampBlock(timeInfo, statusFlags);
    // Streams are opened with fixed 1024-frame blocks; anything else would be
    // read past its end, so it is dropped.
    if (input && frameCount == static_cast<unsigned long>(Analysis::kBlockSize))
        analysis().analyseBlock(static_cast<const float*>(input), stampMs);
    return paContinue;
}
