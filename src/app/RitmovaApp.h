// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioCapturePortAudio.h"
#include "midi/MidiOutput.h"
#include "ui/UserMessages.h"

#include <portaudio.h>
#include <wx/app.h>

#include <memory>
#include <string>

class RitmovaFrame;
class SyncOutput;
class HandsFree;
class WindowControls;
class wxConfigBase;

// The application object: builds the program in a fixed order at start-up and
// takes it down in a fixed order at exit. It owns the settings store, the
// audio capture and the MIDI port; the toolkit owns the window.
//
// Start-up: the PipeWire stream name, FFT engine, audio input, the block callback, MIDI output, image
// handlers, main window, network sync. Exit (after the window, whose destructor closes the
// stream and saves the geometry): network sync, audio library, front end, MIDI, store.
class RitmovaApp : public wxApp {
public:
    RitmovaApp();
    ~RitmovaApp() override;

    bool OnInit() override;
    int OnExit() override;

    // Feeds each captured block to the analysis, on PortAudio's thread.
    static int audioBlockCallback(const void* input, void* output, unsigned long frameCount,
                                  const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                  void* userData);

    // Installs the built-in FFT and then the FFTW library of that file name,
    // when it loads.
    static void selectFFTEngine(const char* fftwLibrary);

    // What start-up says when there is no MIDI output to send to.
    static wxString noMidiOutputText();

    // Created by the constructor, deleted by OnExit.
    wxConfigBase* config = nullptr;
    RitmovaFrame* frame = nullptr;
    AudioCapturePortAudio capture;
    MidiOutput midiOut;
    // Link and OSC, on a thread of their own; made by OnInit, stopped by OnExit.
    std::unique_ptr<SyncOutput> sync;
    // MIDI and OSC control, acting through the window; made by OnInit, stopped first by OnExit.
    std::unique_ptr<WindowControls> controls;
    std::unique_ptr<HandsFree> handsFree;
    // Every modal box of the program, the capture's error reports included.
    UserMessages messages;
    // The FFTW library start-up tries; tests name one that is not there.
    std::string fftwLibrary = "libfftw3f.so.3";
    // Said in the status line once the window is up: the settings file could
    // not be read (and where it went). Empty when all is well.
    wxString settingsNotice;

private:
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(RitmovaApp);
