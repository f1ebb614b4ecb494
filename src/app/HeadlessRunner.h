// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program without a window: the same capture, analysis and outputs, set
// up from the same settings file (and this run's command-line choices), for
// rigs with no screen. It never starts the toolkit's GUI, so it needs no
// display.
//
// One loop on the main thread does what the window's tick does every 20 ms:
// the beat note and its note off, the phase controller, and a status line on
// standard output when what it would show changes (at most once a second).
// Where the window would show a box it logs a line to standard error and goes
// on; a stream whose device went away is closed and opened again every few
// seconds until the device is back. SIGINT and SIGTERM end the run cleanly:
// the stream closes, a sounding note ends, a running MIDI clock gets its Stop,
// and the exit code is 0.
//
// The trade-off: the window's tick and this loop are two copies of a short
// piece of logic (which note, when its note off); keeping the window's file
// untouched was worth that.

#include "app/CommandLine.h"

// Runs until a signal; the process's exit code.
int runHeadless(const CommandLine& options);
// Prints the audio and MIDI devices under the labels the window lists them by.
int listDevices();
