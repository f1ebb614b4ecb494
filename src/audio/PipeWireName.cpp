// SPDX-License-Identifier: GPL-3.0-or-later
// The program's name for PipeWire's ALSA plugin. See PipeWireName.h.

#include "audio/PipeWireName.h"

#include <cstdlib>

const char* pipeWireAlsaProperties()
{
    // application.name is the client, node.name/description the stream node
    // graph tools show, media.name what volume controls list.
    return "{ application.name = \"Ritmolino\" node.name = \"Ritmolino\" node.description = \"Ritmolino\" "
           "media.name = \"Ritmolino\" }";
}

bool namePipeWireStreams()
{
    if (std::getenv("PIPEWIRE_ALSA"))
        return false;
    return setenv("PIPEWIRE_ALSA", pipeWireAlsaProperties(), 0) == 0;
}
