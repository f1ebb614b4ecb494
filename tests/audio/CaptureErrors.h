// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records the error boxes a capture would show, in place of the modal box.

#include "audio/AudioCapturePortAudio.h"

#include <string>
#include <vector>

struct ShownError {
    std::wstring text;
    std::wstring caption;
    long style;
};

inline void recordErrors(AudioCapturePortAudio& capture, std::vector<ShownError>& shown)
{
    capture.errorReporter = [&shown](const wxString& text, const wxString& caption, long style) {
        shown.push_back({text.ToStdWstring(), caption.ToStdWstring(), style});
    };
}
