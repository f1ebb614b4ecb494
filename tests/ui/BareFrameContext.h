// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioCapture.h"
#include "midi/MidiOutput.h"
#include "ui/FrameContext.h"
#include "ui/UserMessages.h"

#include <wx/memconf.h>

#include <vector>

// A window's surroundings with nothing in them: no audio device, a MIDI port
// that was never opened, settings in memory, and boxes recorded instead of
// shown. The window then comes up with every control disabled, as laid out.
struct BareFrameContext {
    struct Shown {
        wxString text;
        wxString caption;
        long style;
    };

    BareFrameContext()
    {
        messages.show = [this](const wxString& text, const wxString& caption, long style) {
            shown.push_back({text, caption, style});
        };
    }

    FrameContext context() { return FrameContext{capture, midiOut, config, messages}; }

    AudioCapture capture;
    MidiOutput midiOut;
    wxMemoryConfig config;
    UserMessages messages;
    std::vector<Shown> shown;
};
