// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before the toolkit starts so that --help
// and --version answer on a terminal without a display. The program has no
// options of its own beyond these: everything is set in its window. GTK's
// own options (--display=DISPLAY and the like) are let through for the
// toolkit, which takes them out of argv as it starts; anything else is
// refused, with exit status 2.

#include <optional>
#include <ostream>

// Exit statuses of the program.
constexpr int kExitCannotStart = 1; // no display, no MIDI output, no audio library
constexpr int kExitBadArguments = 2;

// Nothing when the program should start; otherwise the exit status, with
// the help, the version or the complaint written to `out` or `err`.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
