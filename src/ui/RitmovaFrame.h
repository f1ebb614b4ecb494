#pragma once

#include "ui/HelpLinks.h"

#include <wx/frame.h>

#include <memory>

class FreqPlot;
class wxButton;
class wxChoice;
class wxSpinCtrl;
class wxTimer;
class wxToggleButton;

// The program's only top-level window: the level plot, the audio and MIDI
// settings, the tempo buttons and a one-line status bar.
//
// One source file per concern:
//   RitmovaFrame.cpp   construction and layout, the class's event table
//   AboutBox.cpp       the Help menu: forum and program pages, about box
//
// All controls start disabled; the start-up that fills the device lists
// decides which of them the user may touch.
class RitmovaFrame : public wxFrame {
public:
    RitmovaFrame(const wxString& title, const wxSize& size);
    ~RitmovaFrame() override;

    void setHelpHooks(HelpHooks hooks) { helpHooks = std::move(hooks); }

    void onForum(wxCommandEvent& event);
    void onCheckForUpdate(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);

private:
    void init();
    void create(const wxString& title, const wxSize& size);
    void createControls();
    void fillBeatNoteList();

    // Owned by the panel's window tree; null until createControls.
    FreqPlot* plot;
    wxChoice* audioDeviceChoice;
    wxChoice* sampleRateChoice;
    wxChoice* midiDeviceChoice;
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

    std::unique_ptr<wxTimer> timer;

    HelpHooks helpHooks;

    wxDECLARE_CLASS(RitmovaFrame);
    wxDECLARE_EVENT_TABLE();
};
