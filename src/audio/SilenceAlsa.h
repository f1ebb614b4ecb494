// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Without sound cards, ALSA prints dozens of "cannot find card" lines on stderr
// while PortAudio and PortMidi look for devices. Route ALSA's error messages to
// a handler that drops them, so the user's console stays clean. Call it before
// Pa_Initialize and Pm_Initialize; calling it again does no harm.

void silenceAlsaErrors();
