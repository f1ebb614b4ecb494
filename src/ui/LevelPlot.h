// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/PlotValue.h"

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <array>
#include <optional>
#include <vector>

// A sweeping strip chart of three traces. Every update draws one pixel column
// at the sweep position and moves the sweep right, wrapping to the left edge
// after the column just past the client area.
//
// Drawing goes into a back buffer that the paint handler copies to the screen:
// GTK 3 ignores client-DC drawing outside paint events under Wayland, and the
// buffer also means a repaint shows the traces rather than a black field.
class LevelPlot : public wxPanel {
public:
    LevelPlot(wxWindow* parent, const wxSize& size, const wxString& name);

    // `line`, when given, is drawn under the traces: a level to compare them
    // with (the window's onset threshold).
    void update(const std::array<PlotValue, 3>& values, const std::optional<PlotValue>& line = std::nullopt);

    // What the screen shows after the next paint; tests read its pixels.
    const wxBitmap& backBuffer() const { return buffer; }

private:
    // Sizes the buffer to the client area, keeping the part that still fits.
    void fitBackBuffer(const wxSize& size);
    void onPaint(wxPaintEvent& event);
    void onSize(wxSizeEvent& event);

    int column = 0;
    std::vector<wxPoint> lastPoints;
    std::optional<wxPoint> lastLinePoint;
    wxColour eraseColour;
    wxBitmap buffer;

    wxDECLARE_CLASS(LevelPlot);
    wxDECLARE_EVENT_TABLE();
};
