// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/NoteNames.h"

const std::array<wxString, 12>& noteNames()
{
    static const std::array<wxString, 12> names = {
        "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-",
    };
    return names;
}

wxString beatNoteLabel(int n)
{
    // Octave -1 starts at note 0, so middle C (60) reads C-4.
    return wxString::Format("%03d: ", n) + noteNames()[n % 12] + wxString::Format("%d", n / 12 - 1);
}
