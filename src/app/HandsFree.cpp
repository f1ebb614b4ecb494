// SPDX-License-Identifier: GPL-3.0-or-later
// The hands-free inputs made from the settings; see HandsFree.h.
#include "app/HandsFree.h"

#include "midi/MidiControlInput.h"
#include "sync/OscListener.h"

#include <portmidi.h>

#include <wx/config.h>

HandsFree::HandsFree(Controls& controls_, const MillisecondClock& clock_, Log log_)
    : controls(controls_), clock(clock_), log(std::move(log_))
{
}

HandsFree::~HandsFree()
{
    stop();
}

void HandsFree::start(wxConfigBase& config)
{
    // Makes start() repeatable: a second call begins with both inputs stopped and an empty notice.
    stop();
    why.clear();
    const std::string listen = config.Read("Sync/OscListenPort", wxString()).Trim().Trim(false).ToStdString(wxConvUTF8);
    // Several problems in one start are joined into a single notice, "first; second", while the
    // log gets each as its own line.
    auto say = [this](const std::string& what) {
        why += (why.empty() ? "" : "; ") + what;
        if (log)
            log(what);
    };
    if (!listen.empty()) {
        auto listener = std::make_unique<OscListener>(controls, clock, log);
        std::string error;
        // The listener is kept only if it started, so after a failure osc stays null and oscPort()
        // gives 0.
        if (listener->start(listen, error)) {
            osc = std::move(listener);
        } else {
            say("OSC control is off: " + error);
        }
    }

    // Made once and kept through later stops and starts, so a reference from midiControl() stays
    // valid as long as this object lives.
    if (!midi)
        midi = std::make_unique<MidiControlInput>(controls, clock);
    for (const auto a : MidiControlInput::actions()) {
        const wxString key = wxString::FromUTF8(bindingKey(int(a)));
        const std::string text = config.Read(key, wxString()).Trim().Trim(false).ToStdString(wxConvUTF8);
        const auto b = ControlBinding::parse(text);
        if (!text.empty() && !b)
            say("MIDI control: " + key.ToStdString() + " = \"" + text +
                "\" is not a binding like \"ch 10 note 36\" or \"ch 1 cc 64\"; ignored");
        // An absent or unreadable text is passed on as an empty binding, so one left from an
        // earlier start() does not linger.
        midi->bind(a, b);
    }
    const std::string device = config.Read("MIDI/ControlDevice", wxString()).ToStdString(wxConvUTF8);
    if (!device.empty()) {
        Pm_Initialize();
        std::string error;
        if (!midi->start(device, error))
            say("MIDI control is off: " + error);
    }
}

// Destroys the OSC listener but only stops the MIDI input, which keeps its object for the next
// start.
void HandsFree::stop()
{
    if (osc)
        osc->stop();
    osc.reset();
    if (midi)
        midi->stop();
}

// An action named "Tap" gives "MIDI/ControlTap". Loading and storing both build their keys here,
// so they cannot drift apart.
std::string HandsFree::bindingKey(int action)
{
    return std::string("MIDI/Control") + MidiControlInput::name(MidiControlInput::Action(action));
}

bool HandsFree::useMidiControlDevice(wxConfigBase& config, const std::string& name, std::string& error)
{
    // Needs an earlier start(), which creates midi. The choice is written before the device is
    // opened, so it stays stored even when opening fails and this returns false.
    midi->stop();
    config.Write("MIDI/ControlDevice", wxString::FromUTF8(name));
    config.Flush();
    if (name.empty())
        return true;
    Pm_Initialize(); // a no-op when the output started it already
    return midi->start(name, error);
}

void HandsFree::storeMidiBindings(wxConfigBase& config)
{
    for (const auto a : MidiControlInput::actions()) {
        const auto b = midi->binding(a);
        const wxString key = wxString::FromUTF8(bindingKey(int(a)));
        // An unbound action loses its key, so the next start() finds no old binding. The false
        // keeps the group even if that was its last entry.
        if (b)
            config.Write(key, wxString::FromUTF8(b->text()));
        else if (config.HasEntry(key))
            config.DeleteEntry(key, false);
    }
    config.Flush();
}

int HandsFree::oscPort() const
{
    return osc ? osc->port() : 0;
}
