// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// On a PipeWire desktop the ALSA devices are PipeWire's ALSA plugin, which
// names its stream "ALSA Capture" / "PipeWire ALSA [program]" unless the
// environment variable PIPEWIRE_ALSA carries stream properties. Setting it
// before the audio library opens ALSA gives the stream the program's name in
// graph tools, as the JACK client has. Without PipeWire nobody reads it. A
// value the user set is left as it is.

// The properties, as the plugin reads them from PIPEWIRE_ALSA.
const char* pipeWireAlsaProperties();
// Sets PIPEWIRE_ALSA unless it is set already; true when it was set here.
bool namePipeWireStreams();
