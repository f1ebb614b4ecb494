// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hands-free inputs of one run, made from the settings and torn down
// together: the OSC control listener ([Sync] OscListenPort: empty or absent
// for off, a port for every interface, or HOST:PORT) and the MIDI control
// input ([MIDI] ControlDevice, a PortMidi input by name, none by default, and
// one binding per control, [MIDI] ControlTap = "ch 10 note 36" and so on).
// The window and the headless runner each hand in their own Controls; both
// log the same way.
//
// A value that cannot be used leaves that input (or binding) off and says why
// in `notice()`; the value stays in the file as the user wrote it. Stop it
// before PortMidi is terminated.

#include "control/Controls.h"
#include "platform/MillisecondClock.h"

#include <functional>
#include <memory>
#include <string>

class MidiControlInput;
class OscListener;
class wxConfigBase;

class HandsFree {
public:
    using Log = std::function<void(const std::string& line)>;

    HandsFree(Controls& controls, const MillisecondClock& clock, Log log);
    ~HandsFree();

    // Reads the settings and starts what they turn on.
    void start(wxConfigBase& config);
    void stop();

    // Why an input that was asked for is off; empty when all is well.
    const std::string& notice() const { return why; }
    // The OSC port listened on, 0 when off.
    int oscPort() const;

    // The MIDI control input, made by start() whether or not a device is set,
    // so that the window can bind and learn; the device it listens to can change.
    MidiControlInput& midiControl() { return *midi; }
    // Listens to another input device (empty: none) and stores the choice.
    bool useMidiControlDevice(wxConfigBase& config, const std::string& name, std::string& error);
    // Stores every binding as it is now.
    void storeMidiBindings(wxConfigBase& config);
    static std::string bindingKey(int action);

private:
    Controls& controls;
    const MillisecondClock& clock;
    Log log;
    std::unique_ptr<OscListener> osc;
    std::unique_ptr<MidiControlInput> midi;
    std::string why;
};
