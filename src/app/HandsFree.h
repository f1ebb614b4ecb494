// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hands-free inputs of one run, made from the settings and torn down
// together: today the OSC control listener ([Sync] OscListenPort: empty or
// absent for off, a port for every interface, or HOST:PORT). The window and
// the headless runner each hand in their own Controls; both log the same way.
//
// A value that cannot be used leaves that input off and says why in
// `notice()`; the value stays in the file as the user wrote it.

#include "control/Controls.h"
#include "platform/MillisecondClock.h"

#include <functional>
#include <memory>
#include <string>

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

private:
    Controls& controls;
    const MillisecondClock& clock;
    Log log;
    std::unique_ptr<OscListener> osc;
    std::string why;
};
