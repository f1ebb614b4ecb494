// SPDX-License-Identifier: GPL-3.0-or-later
// The hands-free inputs made from the settings; see HandsFree.h.
#include "app/HandsFree.h"

#include "sync/OscListener.h"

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
    stop();
    why.clear();
    const std::string listen = config.Read("Sync/OscListenPort", wxString()).Trim().Trim(false).ToStdString(wxConvUTF8);
    if (!listen.empty()) {
        auto listener = std::make_unique<OscListener>(controls, clock, log);
        std::string error;
        if (listener->start(listen, error)) {
            osc = std::move(listener);
        } else {
            why = "OSC control is off: " + error;
            if (log)
                log(why);
        }
    }
}

void HandsFree::stop()
{
    if (osc)
        osc->stop();
    osc.reset();
}

int HandsFree::oscPort() const
{
    return osc ? osc->port() : 0;
}
