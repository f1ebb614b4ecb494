// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Promises.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/image.h>
#include <wx/window.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Lets the toolkit handle everything queued: sizing, mapping, painting, idle.
void processEvents();

// Processes events until done() holds or timeoutMs passes; returns done().
// The default is a hang guard (tests/support/Promises.h): it only runs out
// when the awaited thing never happens.
bool waitFor(const std::function<bool()>& done, int timeoutMs = int(promises::kHangGuard.count()));

// What the X server shows of a window's client area right now.
wxImage screenPixels(wxWindow* window);

// The X ids of the mapped top-level windows titled `title`. Declared without
// Xlib, whose macros clash with the toolkit's headers.
struct _XDisplay;
std::vector<unsigned long> viewableWindowsTitled(_XDisplay* display, const std::string& title);

inline wxColour pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Readable colours in assertion messages.
inline void PrintTo(const wxColour& c, std::ostream* os)
{
    *os << "(" << int(c.Red()) << ", " << int(c.Green()) << ", " << int(c.Blue()) << ")";
}
