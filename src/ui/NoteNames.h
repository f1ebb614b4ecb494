// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <wx/string.h>

#include <array>

// Two-character names of the twelve pitch classes, C first.
const std::array<wxString, 12>& noteNames();

// The beat note list's entry for MIDI note n (0..127), e.g. "060: C-4".
// An entry's position in the list is its note number.
wxString beatNoteLabel(int n);
