// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RitmovaFrame.h"

#include "analysis/AnalysisPipeline.h"
#include "audio/AudioCapture.h"
#include "midi/MidiOutput.h"
#include "midi/OutputScheduler.h"
#include "ui/Identifiers.h"
#include "ui/UserMessages.h"

#include <portmidi.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tglbtn.h>

#include <initializer_list>

// What the user's controls do. The controls are the state: the selected
// entries, spin values and toggles say everything there is to know.

wxBEGIN_EVENT_TABLE(RitmovaFrame, wxFrame)
    EVT_CUSTOM(wxEVT_SIZE, wxID_ANY, RitmovaFrame::onSkip)
    EVT_CUSTOM(wxEVT_MAXIMIZE, wxID_ANY, RitmovaFrame::onSkip)
    EVT_CHOICE(ID_AUDIO_DEVICE, RitmovaFrame::onAudioDeviceSelected)
    EVT_CHOICE(ID_SAMPLE_RATE, RitmovaFrame::onSampleRateSelected)
    EVT_CHOICE(ID_MIDI_DEVICE, RitmovaFrame::onMidiDeviceSelected)
    EVT_CHECKBOX(ID_JACK_MIDI, RitmovaFrame::onJackMidiToggled)
    // Typing into a spin control's text field counts as a change too.
    EVT_COMMAND(ID_BEAT_CHANNEL, wxEVT_SPINCTRL, RitmovaFrame::onBeatChannelChanged)
    EVT_TEXT(ID_BEAT_CHANNEL, RitmovaFrame::onBeatChannelChanged)
    EVT_CHOICE(ID_BEAT_NOTE, RitmovaFrame::onBeatNoteSelected)
    EVT_COMMAND(ID_PHASE_CHANNEL, wxEVT_SPINCTRL, RitmovaFrame::onPhaseChannelChanged)
    EVT_TEXT(ID_PHASE_CHANNEL, RitmovaFrame::onPhaseChannelChanged)
    EVT_COMMAND(ID_PHASE_CONTROL, wxEVT_SPINCTRL, RitmovaFrame::onPhaseControlChanged)
    EVT_TEXT(ID_PHASE_CONTROL, RitmovaFrame::onPhaseControlChanged)
    EVT_TOGGLEBUTTON(ID_SAMPLE, RitmovaFrame::onSampleToggled)
    EVT_TOGGLEBUTTON(ID_LOCK, RitmovaFrame::onLockToggled)
    EVT_BUTTON(ID_NUDGE_EARLIER, RitmovaFrame::onNudgeEarlier)
    EVT_BUTTON(ID_HALVE, RitmovaFrame::onHalve)
    EVT_BUTTON(ID_DOUBLE, RitmovaFrame::onDouble)
    EVT_BUTTON(ID_NUDGE_LATER, RitmovaFrame::onNudgeLater)
    EVT_MENU(ID_MENU_QUIT, RitmovaFrame::onQuit)
    EVT_MENU(ID_MENU_FORUM, RitmovaFrame::onForum)
    EVT_MENU(ID_MENU_UPDATE, RitmovaFrame::onCheckForUpdate)
    EVT_MENU(ID_MENU_ABOUT, RitmovaFrame::onAbout)
    EVT_TIMER(wxID_ANY, RitmovaFrame::onTick)
wxEND_EVENT_TABLE()

namespace {

constexpr int kTickMs = 20;
constexpr int kFramesPerBuffer = 1024;

} // namespace

// Picks the stored (or default) devices by running the same handlers as a
// user's choice, so their keys are written back at once.
void RitmovaFrame::selectStartupDevices()
{
    wxCommandEvent none;
    if (!context.capture.devices.empty()) {
        fillDeviceList(audioDeviceChoice, context.capture.devices, "/Audio/DeviceName",
                       context.capture.defaultDevice());
        audioDeviceChoice->Enable();
        onAudioDeviceSelected(none);
    }
    if (!context.midiOut.devices.empty()) {
        fillDeviceList(midiDeviceChoice, context.midiOut.devices, "/MIDI/DeviceName",
                       Pm_GetDefaultOutputDeviceID());
        midiDeviceChoice->Enable();
        onMidiDeviceSelected(none);
    }
    jackMidiCheck->Enable();
    if (readClamped("MIDI/JackPort", 0, 0, 1) == 1) {
        jackMidiCheck->SetValue(true);
        useJackMidi(true);
    }
}

RitmovaFrame::~RitmovaFrame()
{
    {
        // The user is leaving: a box about the stream would only hold that up.
        UserMessages::Quiet quiet(context.messages);
        context.capture.close();
    }
    timer.reset();
    // Quitting: a note still sounding ends, and a running clock stops.
    scheduler->stop();
    releaseMidiOutput();
    saveGeometry();
}

void RitmovaFrame::onSkip(wxEvent& event)
{
    event.Skip();
}

void RitmovaFrame::onAudioDeviceSelected(wxCommandEvent&)
{
    const wxString name = audioDeviceChoice->GetStringSelection();
    storeText("/Audio/DeviceName", name);

    const auto found = context.capture.devices.find(name.ToStdWstring());
    if (found == context.capture.devices.end()) {
        sampleRateChoice->Clear();
        sampleRateChoice->Disable();
        sampleToggle->Disable();
        return;
    }
    context.capture.selectDevice(found->second);

    const double wanted = wantedSampleRate();
    sampleRateChoice->Clear();
    int chosen = wxNOT_FOUND;
    for (const double rate : context.capture.sampleRates) {
        const int position = sampleRateChoice->Append(wxString::Format("%d", static_cast<int>(rate)));
        if (rate == wanted && chosen == wxNOT_FOUND)
            chosen = position;
    }
    // A device without a usable rate leaves the list empty and unselected.
    if (!sampleRateChoice->IsEmpty())
        sampleRateChoice->SetSelection(chosen != wxNOT_FOUND ? chosen : 0);
    sampleRateChoice->Enable();

    wxCommandEvent none;
    onSampleRateSelected(none);
}

void RitmovaFrame::onSampleRateSelected(wxCommandEvent&)
{
    double rate = 0.0;
    if (sampleRateChoice->GetStringSelection().ToCDouble(&rate))
        storeDouble("/Audio/SampleRate", rate);
    sampleToggle->Enable(!midiDeviceChoice->IsEmpty() || context.withoutMidi || jackMidiCheck->GetValue());
}

void RitmovaFrame::onMidiDeviceSelected(wxCommandEvent&)
{
    const wxString name = midiDeviceChoice->GetStringSelection();
    storeText("/MIDI/DeviceName", name);

    const std::initializer_list<wxWindow*> parameters{beatChannelSpin, beatNoteChoice, phaseChannelSpin,
                                                      phaseControlSpin, predictCheck, offsetSpin,
                                                      midiClockCheck, barNoteChoice};
    const auto found = context.midiOut.devices.find(name.ToStdWstring());
    if (found == context.midiOut.devices.end()) {
        for (wxWindow* control : parameters)
            control->Disable();
        sampleToggle->Disable();
        return;
    }
    // What is pending belongs to the port chosen before.
    releaseMidiOutput();
    context.midiOut.reopen(found->second);
    for (wxWindow* control : parameters)
        control->Enable();
    sampleToggle->Enable(!audioDeviceChoice->IsEmpty());
}

void RitmovaFrame::onJackMidiToggled(wxCommandEvent&)
{
    storeLong("MIDI/JackPort", jackMidiCheck->GetValue() ? 1 : 0);
    useJackMidi(jackMidiCheck->GetValue());
}

void RitmovaFrame::useJackMidi(bool on)
{
    // What is pending belongs to the port used before.
    releaseMidiOutput();
    // A port that cannot open shows in the status line, as a failed device does.
    context.midiOut.useJackPort(on);
    if (!on && !midiDeviceChoice->IsEmpty()) {
        midiDeviceChoice->Enable();
        wxCommandEvent none;
        onMidiDeviceSelected(none); // back to the chosen device
        return;
    }
    midiDeviceChoice->Disable();
    for (wxWindow* control :
         std::initializer_list<wxWindow*>{beatChannelSpin, beatNoteChoice, phaseChannelSpin, phaseControlSpin,
                                          predictCheck, offsetSpin, midiClockCheck, barNoteChoice})
        control->Enable(on);
    sampleToggle->Enable(!audioDeviceChoice->IsEmpty() && (on || context.withoutMidi));
}

void RitmovaFrame::onBeatChannelChanged(wxCommandEvent&)
{
    storeLong("MIDI/BeatNoteChannel", beatChannelSpin->GetValue());
    updateSchedulerDestinations();
}

void RitmovaFrame::onBeatNoteSelected(wxCommandEvent&)
{
    storeLong("MIDI/BeatNote", beatNoteChoice->GetSelection());
    updateSchedulerDestinations();
}

void RitmovaFrame::onPhaseChannelChanged(wxCommandEvent&)
{
    storeLong("MIDI/BeatPhaseChannel", phaseChannelSpin->GetValue());
    updateSchedulerDestinations();
}

void RitmovaFrame::onPhaseControlChanged(wxCommandEvent&)
{
    storeLong("MIDI/BeatPhaseControl", phaseControlSpin->GetValue());
    updateSchedulerDestinations();
}

void RitmovaFrame::onSampleToggled(wxCommandEvent&)
{
    if (sampleToggle->GetValue())
        startSampling();
    else
        stopSampling();
}

void RitmovaFrame::startSampling()
{
    long rate = 0;
    if (!sampleRateChoice->GetStringSelection().ToLong(&rate, 10)) {
        // Typically a device that offers no rate (any more): say why the
        // button sprang back, without a box.
        sampleToggle->SetValue(false);
        SetStatusText(_("The selected audio device offers no usable sample rate."));
        return;
    }
    if (initAnalysis(static_cast<int>(rate)) != 0) {
        // The front end could not be prepared (no memory, or an FFT library
        // that cannot design the filter): sampling would be deaf.
        analysis().release();
        sampleToggle->SetValue(false);
        const wxString why = wxString::Format(
            _("The analysis could not be prepared at %ld Hz (out of memory, or the FFT library failed). "
              "Sampling has not started."),
            rate);
        SetStatusText(why);
        context.messages(why, _("Analysis Error"), wxOK | wxICON_ERROR);
        return;
    }
    // A JACK MIDI port whose server went away lets go of its client before
    // the capture opens one of its own, and tries again once the capture is
    // open (see MidiOutput::closeDeadJackPort).
    if (jackMidiCheck->GetValue())
        context.midiOut.closeDeadJackPort();
    // The capture has shown its own box for a failure; the window forgets
    // whatever the attempt left open, releases the button and says so.
    if (context.capture.open(GetEventHandler(), static_cast<int>(rate), kFramesPerBuffer) != 0) {
        {
            UserMessages::Quiet quiet(context.messages);
            context.capture.close();
        }
        analysis().release();
        sampleToggle->SetValue(false);
        SetStatusText(_("Sampling could not start: the audio device did not open. Choose a device and press "
                        "\"Sample\" again."));
        return;
    }
    if (jackMidiCheck->GetValue())
        context.midiOut.useJackPort(true);
    audioDeviceChoice->Disable();
    sampleRateChoice->Disable();
    setLevelControlsSampling(true);
    setBarControlsSampling(true);
    for (wxWindow* control : std::initializer_list<wxWindow*>{nudgeEarlierButton, nudgeLaterButton, halveButton,
                                                             doubleButton, lockToggle, tapButton})
        control->Enable();
    // Its own thread, so beats never wait for the window.
    scheduler->start();
    timer->Start(kTickMs, wxTIMER_CONTINUOUS);
}

// Timer first, then the stream, then the analysis: neither the tick nor the
// block step may ever run on a released front end.
void RitmovaFrame::stopSampling()
{
    timer->Stop();
    context.capture.close();
    // A note still sounding ends, on the port it started on; a running clock stops.
    scheduler->stop();
    releaseMidiOutput();
    analysis().release();
    audioDeviceChoice->Enable();
    sampleRateChoice->Enable();
    setLevelControlsSampling(false);
    setBarControlsSampling(false);
    for (wxWindow* control : std::initializer_list<wxWindow*>{nudgeEarlierButton, nudgeLaterButton, halveButton,
                                                             doubleButton, lockToggle, tapButton})
        control->Disable();
}

void RitmovaFrame::onStreamLost()
{
    {
        // The capture would only say "Device unavailable"; the box below says
        // what happened and what to do.
        UserMessages::Quiet quiet(context.messages);
        stopSampling();
    }
    sampleToggle->SetValue(false);
    context.messages(_("The audio input stopped delivering sound: its device was disconnected, or the sound "
                       "server it belongs to (JACK, PipeWire) stopped.\n\n"
                       "Sampling has been switched off. When the device or its server is back, choose it "
                       "under \"Audio Device\" and press \"Sample\" to start again."),
                     _("Audio Device Error"), wxOK | wxICON_ERROR);
}

// The manual tempo controls are enabled only while sampling; each goes through
// the pipeline, which serialises it with the block step.

void RitmovaFrame::onTapPressed(wxMouseEvent& event)
{
    if (tapButton->IsEnabled())
        analysis().tap();
    // Let the button show its press as usual.
    event.Skip();
}

void RitmovaFrame::onLockToggled(wxCommandEvent&)
{
    analysis().setLocked(lockToggle->GetValue());
}

void RitmovaFrame::onNudgeEarlier(wxCommandEvent&)
{
    analysis().nudgeEarlier();
}

void RitmovaFrame::onHalve(wxCommandEvent&)
{
    analysis().halveTempo();
}

void RitmovaFrame::onDouble(wxCommandEvent&)
{
    analysis().doubleTempo();
}

void RitmovaFrame::onNudgeLater(wxCommandEvent&)
{
    analysis().nudgeLater();
}

// No confirmation: the settings are already stored, and the destructor closes
// the stream and keeps the geometry.
void RitmovaFrame::onQuit(wxCommandEvent&)
{
    Destroy();
}
