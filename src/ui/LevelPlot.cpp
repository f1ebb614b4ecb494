// SPDX-License-Identifier: GPL-3.0-or-later
// The level plot's drawing: one column per tick, the traces and the onset
// threshold line; see LevelPlot.h.
#include "ui/LevelPlot.h"

#include "ui/Identifiers.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

wxIMPLEMENT_CLASS(LevelPlot, wxPanel);

wxBEGIN_EVENT_TABLE(LevelPlot, wxPanel)
    EVT_PAINT(LevelPlot::onPaint)
    EVT_SIZE(LevelPlot::onSize)
wxEND_EVENT_TABLE()

namespace {

// Values far outside 0..1 still land far off the edge, but inside the range
// the renderer's fixed-point coordinates can hold; a column's visible pixels
// are the same either way.
constexpr int offEdgeLimit = 1 << 20;

int rowFor(float value, int h)
{
    const float y = static_cast<float>(h) - value * static_cast<float>(h);
    if (std::isnan(y))
        return -offEdgeLimit;
    return static_cast<int>(std::clamp(y, -static_cast<float>(offEdgeLimit), static_cast<float>(offEdgeLimit)));
}

} // namespace

LevelPlot::LevelPlot(wxWindow* parent, const wxSize& size, const wxString& name)
    : eraseColour(*wxBLACK)
{
    // Every pixel comes from the buffer, so the toolkit need not clear first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, ID_FREQPLOT, wxDefaultPosition, size, wxBORDER_SIMPLE, name);
}

void LevelPlot::update(const std::array<PlotValue, 3>& values, const std::optional<PlotValue>& line)
{
    const wxSize size = GetClientSize();
    const int w = size.x;
    const int h = size.y;
    fitBackBuffer(size);

    wxMemoryDC dc;
    if (buffer.IsOk()) {
        dc.SelectObject(buffer);
        // Crisp one-pixel columns in exactly the trace colours, as on a
        // plain raster device.
        if (wxGraphicsContext* gc = dc.GetGraphicsContext())
            gc->SetAntialiasMode(wxANTIALIAS_NONE);
    }
    const bool drawing = dc.IsOk();

    if (drawing) {
        dc.SetPen(wxPen(eraseColour, 1, wxPENSTYLE_SOLID));
        dc.DrawLine(column, 0, column, h);
        if (column + 1 < w) {
            dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_SOLID));
            dc.DrawLine(column + 1, 0, column + 1, h);
        }
    }

    if (line) {
        const wxPoint point(column, rowFor(line->value, h));
        if (drawing) {
            dc.SetPen(wxPen(line->colour, 1, wxPENSTYLE_SOLID));
            if (lastLinePoint && column > lastLinePoint->x)
                dc.DrawLine(*lastLinePoint, point);
            else
                dc.DrawPoint(point);
        }
        lastLinePoint = point;
    } else {
        lastLinePoint.reset();
    }

    lastPoints.resize(values.size(), wxPoint(0, 0));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const wxPoint point(column, rowFor(values[i].value, h));
        if (drawing) {
            dc.SetPen(wxPen(values[i].colour, 1, wxPENSTYLE_SOLID));
            // After a wrap the last point lies to the right: start afresh
            // rather than draw a line back across the plot.
            if (column > lastPoints[i].x)
                dc.DrawLine(lastPoints[i], point);
            else
                dc.DrawPoint(point);
        }
        lastPoints[i] = point;
    }

    if (drawing) {
        dc.SelectObject(wxNullBitmap);
        // Only the previous column (where a line may start), this one and the
        // cursor changed.
        RefreshRect(wxRect(column - 1, 0, 3, h), false);
    }

    ++column;
    if (column > w)
        column = 0;
}

void LevelPlot::fitBackBuffer(const wxSize& size)
{
    if (buffer.IsOk() && buffer.GetSize() == size)
        return;
    if (size.x <= 0 || size.y <= 0) {
        buffer = wxNullBitmap;
        return;
    }
    wxBitmap fitted(size);
    wxMemoryDC dc(fitted);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    if (buffer.IsOk())
        dc.DrawBitmap(buffer, 0, 0, false);
    dc.SelectObject(wxNullBitmap);
    buffer = fitted;
}

void LevelPlot::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    fitBackBuffer(GetClientSize());
    if (buffer.IsOk())
        dc.DrawBitmap(buffer, 0, 0, false);
}

void LevelPlot::onSize(wxSizeEvent& event)
{
    fitBackBuffer(GetClientSize());
    Refresh(false);
    event.Skip();
}
