// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/FrameContext.h"
#include "ui/HelpLinks.h"
#include "ui/PlotValue.h"

#include <wx/frame.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class LevelPlot;
class OutputScheduler;
class SyncOutput;
struct AnalysisSnapshot;
class wxCheckBox;
class wxSizer;
class wxTextCtrl;
class wxButton;
class wxKeyEvent;
class wxSpinCtrlDouble;
class wxStaticText;
class wxChoice;
class wxSpinCtrl;
class wxTimer;
class wxToggleButton;
class wxTimerEvent;

// The program's only top-level window: the level plot, the audio and MIDI
// settings, the tempo buttons and a one-line status bar.
//
// One source file per concern:
//   RitmovaFrame.cpp   construction and layout
//   FrameHandlers.cpp  the event table, start-up selection of the devices, the
//                      handlers, sampling on and off, destruction
//   FrameSettings.cpp  the stored settings: what is read at construction,
//                      written at every change and saved at destruction
//   AboutBox.cpp       the Help menu: forum and program pages, about box
//   FrameTick.cpp      the 20 ms tick that sends the MIDI and the status line
//   FrameTiming.cpp    the Timing row: predicted beats, output offset, MIDI
//                      clock, and the output scheduler they drive
//   FrameLevel.cpp     the gain row, the tracker choice, the level hint and
//                      the keyboard shortcuts
//
// All controls start disabled; the start-up that fills the device lists
// decides which of them the user may touch.
class RitmovaFrame : public wxFrame {
public:
    RitmovaFrame(const wxString& title, const wxSize& size, const FrameContext& context);
    ~RitmovaFrame() override;

    void setHelpHooks(HelpHooks hooks) { helpHooks = std::move(hooks); }

    // Event handlers. Public so that tests can drive the tick directly.
    void onSkip(wxEvent& event);
    void onAudioDeviceSelected(wxCommandEvent& event);
    void onSampleRateSelected(wxCommandEvent& event);
    void onMidiDeviceSelected(wxCommandEvent& event);
    void onJackMidiToggled(wxCommandEvent& event);
    void onBeatChannelChanged(wxCommandEvent& event);
    void onBeatNoteSelected(wxCommandEvent& event);
    void onPhaseChannelChanged(wxCommandEvent& event);
    void onPhaseControlChanged(wxCommandEvent& event);
    void onPredictToggled(wxCommandEvent& event);
    void onOffsetChanged(wxCommandEvent& event);
    void onMidiClockToggled(wxCommandEvent& event);
    void onSampleToggled(wxCommandEvent& event);
    void onLockToggled(wxCommandEvent& event);
    void onTapPressed(wxMouseEvent& event);
    void onNudgeEarlier(wxCommandEvent& event);
    void onHalve(wxCommandEvent& event);
    void onDouble(wxCommandEvent& event);
    void onNudgeLater(wxCommandEvent& event);
    void onQuit(wxCommandEvent& event);
    void onForum(wxCommandEvent& event);
    void onCheckForUpdate(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void onTick(wxTimerEvent& event);

    // A hands-free press of Sample or Lock (WindowControls.cpp), on the
    // window's thread: state 1 on, 0 off, -1 the other way. Acts as a click
    // would, and not at all while the button is disabled.
    enum class Toggle { Sample, Lock };
    void pressToggle(Toggle which, int state);

    // Hands the window the network sync and applies its stored settings
    // (FrameSync.cpp); until then the Sync row stays disabled.
    void attachSync(SyncOutput& output);

    // The 20 ms tick timer; running exactly while sampling.
    const wxTimer& tickTimer() const { return *timer; }

private:
    void init();
    void create(const wxString& title, const wxSize& size);
    void createControls();
    void fillBeatNoteList();

    // FrameTiming.cpp
    // Builds the Timing row into `parent`; its controls start disabled.
    void createTimingControls(wxWindow* panel, wxSizer* parent);
    // Reads the stored timing settings, clamped, into the row and the shared
    // output timing.
    void applyStoredTimingSettings();
    // Hands the beat note and phase controller settings to the scheduler.
    void updateSchedulerDestinations();
    // Before the port changes or output ends: what is still pending (the
    // tick's note off, the scheduler's note off and clock) leaves now, on the
    // port it belongs to.
    void releaseMidiOutput();
    // The tick's pending note off (and the bar note's), now.
    void sendTickNoteOffs();
    // FrameLevel.cpp
    void createLevelRow(wxWindow* panel, wxSizer* into);
    void addShortcutTooltips();
    void applyStoredLevelSettings();
    void onGainChanged();
    void onAutoGainToggled();
    void onTrackerSelected();
    void onKeyPressed(wxKeyEvent& event);
    // The tracker is chosen only while not sampling.
    void setLevelControlsSampling(bool sampling);
    // The tick's part: the gain shown, and the hint for the status line
    // (empty when there is none).
    void showLevel(const AnalysisSnapshot& snapshot);
    wxString levelHint(const AnalysisSnapshot& snapshot);
    // FrameBars.cpp
    // Into the rows of the tracker, the beat note and the beat buttons, once they exist.
    void createBarControls(wxWindow* panel);
    void applyStoredBarSettings();
    void onBeatsPerBarSelected();
    void onBarNoteSelected();
    void pressBarOne(); // Bar 1 from the keyboard
    int barNote() const; // -1 for none
    // Beats per bar is chosen only while not sampling; Bar 1 acts only while sampling.
    void setBarControlsSampling(bool sampling);
    // FrameSync.cpp
    void createSyncRow(wxWindow* panel, wxSizer* sizer);
    wxString syncStatusText() const;

    // FrameHandlers.cpp
    void selectStartupDevices();
    // MIDI to the JACK port (on) or to the chosen MIDI device (off): the device
    // list is usable only while off, the MIDI settings whenever MIDI can go out.
    void useJackMidi(bool on);
    void startSampling();
    void stopSampling();
    // The open stream died under us: back to idle, and say so once.
    void onStreamLost();

    // FrameSettings.cpp
    // Fills `list` with the labels of `devices` and selects the stored one, or
    // the entry of `defaultIndex`, or the first.
    void fillDeviceList(wxChoice* list, const std::map<std::wstring, int>& devices, const wxString& key,
                        int defaultIndex);
    double wantedSampleRate() const;
    void applyStoredMidiParameters();
    void applyStoredGeometry();
    void saveGeometry();
    // A stored whole number, `fallback` when missing, clamped to low..high.
    int readClamped(const wxString& key, long fallback, long low, long high) const;
    void storeText(const wxString& key, const wxString& value);
    void storeLong(const wxString& key, long value);
    void storeDouble(const wxString& key, double value);
    void flushSettings();

    FrameContext context;

    // Owned by the panel's window tree; null until createControls.
    LevelPlot* plot;
    wxChoice* audioDeviceChoice;
    wxChoice* sampleRateChoice;
    wxChoice* midiDeviceChoice;
    wxCheckBox* jackMidiCheck = nullptr;
    wxSpinCtrl* beatChannelSpin;
    wxChoice* beatNoteChoice;
    wxSpinCtrl* phaseChannelSpin;
    wxSpinCtrl* phaseControlSpin;
    wxToggleButton* sampleToggle;
    wxToggleButton* lockToggle;
    wxButton* tapButton;
    wxButton* nudgeEarlierButton;
    wxButton* halveButton;
    wxButton* doubleButton;
    wxButton* nudgeLaterButton;
    wxCheckBox* predictCheck;
    wxSpinCtrl* offsetSpin;
    wxCheckBox* midiClockCheck;
    wxSpinCtrlDouble* gainSpin = nullptr;
    wxCheckBox* autoGainCheck = nullptr;
    wxStaticText* gainShown = nullptr;
    wxChoice* trackerChoice = nullptr;
    wxChoice* beatsPerBarChoice = nullptr;
    wxChoice* barNoteChoice = nullptr;
    wxButton* barOneButton = nullptr;
    std::optional<uint32_t> hintSinceMs; // block time the level hint counts from

    // The Sync row (FrameSync.cpp); the sync output is the application's.
    wxCheckBox* linkCheck = nullptr;
    wxTextCtrl* oscTargetText = nullptr;
    SyncOutput* sync = nullptr;

    std::unique_ptr<wxTimer> timer;
    // Beat notes and MIDI clock ahead of time; runs exactly while sampling.
    std::unique_ptr<OutputScheduler> scheduler;

    HelpHooks helpHooks;

    // Tick state for the whole program run, kept while sampling is off.
    std::array<PlotValue, 3> plotValues;
    bool plotColoursSet = false;
    int noteOffCountdown = 0;
    int noteOffChannel = 1, noteOffNote = 0; // of the note the countdown will end
    int barNoteOff = -1;                     // the bar note it ends too; -1 for none

    bool settingsWriteFailed = false;

    wxDECLARE_CLASS(RitmovaFrame);
    wxDECLARE_EVENT_TABLE();
};
