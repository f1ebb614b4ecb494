// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RitmovaFrame.h"

#include "analysis/AnalysisPipeline.h"
#include "midi/OutputScheduler.h"
#include "ui/LevelPlot.h"
#include "ui/Identifiers.h"
#include "ui/NoteNames.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

// Builds the main window and brings it to its idle starting state. The constructor first makes the
// timer and scheduler, then the native window with its menus, controls and layout, and last fills
// the lists and applies the stored settings. Each stage works on what the earlier ones made, so
// their order matters. The controls belong to the window tree and are kept here as plain pointers,
// while the timer and scheduler are owned by the frame.
wxIMPLEMENT_CLASS(RitmovaFrame, wxFrame);

// The base class is default-constructed, so no native window exists until create() runs. The
// context is copied before init(), which takes the MIDI output from it.
RitmovaFrame::RitmovaFrame(const wxString& title, const wxSize& size, const FrameContext& context_)
    : context(context_)
{
    init();
    create(title, size);
    // The list needs its entries before a stored note can be selected in it.
    fillBeatNoteList();
    selectStartupDevices();
    applyStoredMidiParameters();
    applyStoredTimingSettings();
    applyStoredBarSettings();
    applyStoredLevelSettings();
    applyStoredGeometry();
}

void RitmovaFrame::init()
{
    // Owned by the window's event handler, so its ticks reach the event table.
    timer = std::make_unique<wxTimer>(this);
    scheduler = std::make_unique<OutputScheduler>(context.midiOut, analysis(), outputTiming(), analysis().clock);

    // These pointers have no initialiser in the class and would hold garbage until their controls
    // are made. The clearing has to come before create(), or it would wipe out the pointers to
    // finished controls.
    plot = nullptr;
    audioDeviceChoice = nullptr;
    sampleRateChoice = nullptr;
    midiDeviceChoice = nullptr;
    beatChannelSpin = nullptr;
    beatNoteChoice = nullptr;
    phaseChannelSpin = nullptr;
    phaseControlSpin = nullptr;
    sampleToggle = nullptr;
    lockToggle = nullptr;
    tapButton = nullptr;
    nudgeEarlierButton = nullptr;
    halveButton = nullptr;
    doubleButton = nullptr;
    nudgeLaterButton = nullptr;
    predictCheck = nullptr;
    offsetSpin = nullptr;
    midiClockCheck = nullptr;

    // Defaults only: setHelpHooks() replaces both. The about box hook captures this frame, so a
    // copy of it must not outlive the window.
    helpHooks.openUrl = [](const wxString& url) { wxLaunchDefaultBrowser(url); };
    helpHooks.showAbout = [this](const wxAboutDialogInfo& info) { wxAboutBox(info, this); };
}

void RitmovaFrame::create(const wxString& title, const wxSize& size)
{
    // The default frame style without clipping of children.
    const long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER;
    wxFrame::Create(nullptr, ID_FRAME, title, wxDefaultPosition, size, style);

    // The controls and the top sizer must exist before the size hints are computed from them.
    createControls();

    // The window opens at, and cannot shrink below, the layout's fitted size.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    // Centring follows the sizing, so it works with the fitted size.
    Centre(wxBOTH);
}

// Controls are children of the panel, whatever sizer places them; the sizers only arrange. The Tab
// key follows the order of creation, so moving a block here also changes keyboard navigation.
void RitmovaFrame::createControls()
{
    // Menu items carry only their identifiers, which the event table ties to handlers; a new item
    // needs an entry there too.
    auto* menuBar = new wxMenuBar;
    auto* fileMenu = new wxMenu;
    fileMenu->Append(ID_MENU_QUIT, _("&Quit"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(fileMenu, _("&File"));
    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_MENU_FORUM, _("Forum..."), wxEmptyString, wxITEM_NORMAL);
    helpMenu->Append(ID_MENU_UPDATE, _("Check for update..."), wxEmptyString, wxITEM_NORMAL);
    helpMenu->AppendSeparator();
    helpMenu->Append(ID_MENU_ABOUT, _("&About..."), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(helpMenu, _("&Help"));
    SetMenuBar(menuBar);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer, true);

    // The panel fills the frame and provides Tab navigation among its children.
    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    frameSizer->Add(panel, 1, wxEXPAND | wxALL, 0);

    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    plot = new LevelPlot(panel, wxSize(100, 100), "freqmeter");
    plot->SetBackgroundColour(wxColour(0, 0, 0, wxALPHA_OPAQUE));
    // The plot has proportion 1 and the rows added to this sizer below have 0, so extra height
    // goes to the plot: a window made 100 pixels taller gives it all 100.
    panelSizer->Add(plot, 1, wxEXPAND | wxALL, 5);

    auto label = [panel](const wxString& text) { return new wxStaticText(panel, wxID_STATIC, text); };

    auto* settingsSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(settingsSizer, 0, wxEXPAND | wxALL, 0);

    // Audio input: labels right-aligned against their lists.
    auto* audioGroup = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("Audio Input")), wxVERTICAL);
    settingsSizer->Add(audioGroup, 0, wxEXPAND | wxALL, 5);

    // Zero rows means as many as needed, filled left to right in two columns. Items must therefore
    // be added in pairs, label then control; a single extra item would shift all that follow.
    auto* audioGrid = new wxFlexGridSizer(0, 2, 0, 0);
    audioGrid->AddGrowableCol(1, 0);
    audioGroup->Add(audioGrid, 0, wxEXPAND | wxALL, 5);

    audioGrid->Add(label(_("Audio Device:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    audioDeviceChoice = new wxChoice(panel, ID_AUDIO_DEVICE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    audioGrid->Add(audioDeviceChoice, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    audioGrid->Add(label(_("Sample Rate:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sampleRateChoice = new wxChoice(panel, ID_SAMPLE_RATE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    audioGrid->Add(sampleRateChoice, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    createLevelRow(panel, audioGroup);

    // MIDI output: labels centred; two rows pair a channel with its note or controller.
    auto* midiGroup = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("MIDI Output")), wxHORIZONTAL);
    settingsSizer->Add(midiGroup, 0, wxEXPAND | wxALL, 5);

    auto* midiGrid = new wxFlexGridSizer(0, 2, 0, 0);
    midiGrid->AddGrowableCol(1, 0);
    midiGroup->Add(midiGrid, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    midiGrid->Add(label(_("MIDI Device:")), 0, wxALIGN_CENTER | wxALL, 5);
    // A grid cell holds one item, so a row sizer is nested where several controls share the cell.
    // The beat and phase rows below do the same.
    auto* deviceRow = new wxBoxSizer(wxHORIZONTAL);
    midiGrid->Add(deviceRow, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    midiDeviceChoice = new wxChoice(panel, ID_MIDI_DEVICE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    deviceRow->Add(midiDeviceChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    jackMidiCheck = new wxCheckBox(panel, ID_JACK_MIDI, _("JACK MIDI port"));
    jackMidiCheck->SetToolTip(_("Send MIDI out of the JACK port \"Ritmolino MIDI:midi_out\" instead of the MIDI "
                                "device, each message at its own frame of the JACK cycle"));
    deviceRow->Add(jackMidiCheck, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    midiGrid->Add(label(_("Beat Channel:")), 0, wxALIGN_CENTER | wxALL, 5);
    auto* beatRow = new wxBoxSizer(wxHORIZONTAL);
    midiGrid->Add(beatRow, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    // Channels are shown as 1..16, the way musicians count them.
    beatChannelSpin =
        new wxSpinCtrl(panel, ID_BEAT_CHANNEL, "1", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 16, 1);
    beatRow->Add(beatChannelSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    beatRow->Add(label(_("Beat Note:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    beatNoteChoice = new wxChoice(panel, ID_BEAT_NOTE, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    beatRow->Add(beatNoteChoice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    midiGrid->Add(label(_("Phase Channel:")), 0, wxALIGN_CENTER | wxALL, 5);
    auto* phaseRow = new wxBoxSizer(wxHORIZONTAL);
    midiGrid->Add(phaseRow, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 0);
    phaseChannelSpin =
        new wxSpinCtrl(panel, ID_PHASE_CHANNEL, "1", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 16, 1);
    phaseRow->Add(phaseChannelSpin, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    phaseRow->Add(label(_("Phase Control:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A controller number is a 7-bit MIDI data byte, hence 0..127 and a start at 0, unlike the
    // channel.
    phaseControlSpin =
        new wxSpinCtrl(panel, ID_PHASE_CONTROL, "0", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 127, 0);
    phaseRow->Add(phaseControlSpin, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // Both rows go into the settings sizer after the MIDI group, so this call order is their order
    // on screen.
    createTimingControls(panel, settingsSizer);
    createSyncRow(panel, settingsSizer);

    auto* toggleRow = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->Add(toggleRow, 0, wxEXPAND | wxALL, 0);
    sampleToggle = new wxToggleButton(panel, ID_SAMPLE, _("Sample"));
    toggleRow->Add(sampleToggle, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    lockToggle = new wxToggleButton(panel, ID_LOCK, _("Lock"));
    toggleRow->Add(lockToggle, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    tapButton = new wxButton(panel, ID_TAP, _("Tempo Tap"));
    toggleRow->Add(tapButton, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    panelSizer->Add(buttonRow, 0, wxEXPAND | wxALL, 0);
    nudgeEarlierButton = new wxButton(panel, ID_NUDGE_EARLIER, _("<<"));
    halveButton = new wxButton(panel, ID_HALVE, _("1/2"));
    doubleButton = new wxButton(panel, ID_DOUBLE, _("x2"));
    nudgeLaterButton = new wxButton(panel, ID_NUDGE_LATER, _(">>"));
    // Equal proportions give equal widths: in a row 400 pixels wide each button gets 100, of which
    // 5 on either side are border.
    for (wxButton* button : {nudgeEarlierButton, halveButton, doubleButton, nudgeLaterButton})
        buttonRow->Add(button, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // This adds to rows built above, so it cannot move ahead of them.
    createBarControls(panel);

    // Nothing is usable until the device lists have been filled.
    for (wxWindow* control : std::initializer_list<wxWindow*>{
             audioDeviceChoice, sampleRateChoice, midiDeviceChoice, jackMidiCheck, beatNoteChoice, beatChannelSpin,
             phaseChannelSpin, phaseControlSpin, sampleToggle, lockToggle, tapButton, nudgeEarlierButton,
             halveButton, doubleButton, nudgeLaterButton})
        control->Disable();
    // Both toggles start released. SetValue() sends no event, so neither handler runs here.
    sampleToggle->SetValue(false);
    lockToggle->SetValue(false);
    // Tooltips attach to existing controls, so this waits until the buttons are made.
    addShortcutTooltips();

    // The status bar is a child of the frame, not of the panel; SetStatusBar() lets the frame
    // place it outside the sizer's area.
    auto* statusBar = new wxStatusBar(this, ID_STATUSBAR, wxSTB_SIZEGRIP | wxBORDER_NONE);
    statusBar->SetFieldsCount(1);
    SetStatusBar(statusBar);

    // A tap counts when the button goes down, not when it is let go.
    tapButton->Bind(wxEVT_LEFT_DOWN, &RitmovaFrame::onTapPressed, this, ID_TAP);
}

void RitmovaFrame::fillBeatNoteList()
{
    // Notes are appended in ascending order to an unsorted list, so the index can be used directly
    // as the note number. Entry 36, for example, reads "036: C-2", as 36 % 12 is 0 and 36 / 12 - 1
    // is 2. The list is not cleared first, so a second call would add every note again.
    for (int n = 0; n < 128; ++n)
        beatNoteChoice->Append(beatNoteLabel(n));
}
