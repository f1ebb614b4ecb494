// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTest.h"

#include "ui/LevelPlot.h"
#include "ui/Identifiers.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include <set>
#include <string>

namespace {

const wxColour green(0, 200, 0);
const wxColour grey(128, 128, 128);
const wxColour olive(128, 128, 0);
const wxColour black(0, 0, 0);
const wxColour white(255, 255, 255);

std::array<PlotValue, 3> values(float beat, float raw, float filtered)
{
    return {PlotValue{green, beat}, PlotValue{grey, raw}, PlotValue{olive, filtered}};
}

// The plot alone in a window, with a client area of exactly w x h pixels.
class LevelPlotTest : public testing::Test {
protected:
    void make(int w, int h)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "plot test", wxPoint(0, 0), wxSize(w + 100, h + 100));
        // The frame would stretch a lone child over its client area; a panel
        // in between leaves the plot at the size we give it.
        auto* holder = new wxPanel(frame);
        plot = new LevelPlot(holder, wxSize(w, h), "freqmeter");
        plot->SetClientSize(w, h);
        ASSERT_EQ(plot->GetClientSize(), wxSize(w, h));
    }

    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        processEvents();
    }

    wxImage image() const { return plot->backBuffer().ConvertToImage(); }

    // Rows of column x that show colour c.
    static std::set<int> rowsOf(const wxImage& img, int x, const wxColour& c)
    {
        std::set<int> rows;
        for (int y = 0; y < img.GetHeight(); ++y)
            if (pixel(img, x, y) == c)
                rows.insert(y);
        return rows;
    }

    static std::set<int> range(int from, int to)
    {
        std::set<int> rows;
        for (int y = from; y <= to; ++y)
            rows.insert(y);
        return rows;
    }

    wxFrame* frame = nullptr;
    LevelPlot* plot = nullptr;
};

// What the window shows of the plot (name, identifier, border, black panel)
// is in RitmovaFrameTest's table; here it is drawn on its own.
TEST_F(LevelPlotTest, IsAPanelOfItsOwnClass)
{
    make(40, 100);
    EXPECT_STREQ(plot->GetClassInfo()->GetClassName(), L"LevelPlot");
    EXPECT_EQ(plot->GetId(), ID_FREQPLOT);
}

TEST_F(LevelPlotTest, FirstUpdateDrawsSinglePointsAtColumnZeroAndTheCursorBesideThem)
{
    make(40, 100);
    plot->update(values(0.25f, 0.5f, 0.75f));
    const wxImage img = image();
    ASSERT_EQ(img.GetSize(), wxSize(40, 100));

    // Points, not lines up from (0, 0): each trace owns exactly one pixel.
    EXPECT_EQ(rowsOf(img, 0, green), std::set<int>{75});
    EXPECT_EQ(rowsOf(img, 0, grey), std::set<int>{50});
    EXPECT_EQ(rowsOf(img, 0, olive), std::set<int>{25});
    EXPECT_EQ(rowsOf(img, 0, black).size(), 97u);

    EXPECT_EQ(rowsOf(img, 1, white), range(0, 99));
    for (int x = 2; x < 40; ++x)
        EXPECT_EQ(rowsOf(img, x, black).size(), 100u) << "column " << x;
}

TEST_F(LevelPlotTest, ValueMapsToRowFromBottomToTopUnclamped)
{
    struct Case {
        float value;
        int row; // -1: off the visible rows
    };
    const Case cases[] = {{0.0f, -1 /* y = 100, just below */}, {0.25f, 75}, {0.5f, 50}, {1.0f, 0},
                          {1.5f, -1 /* y = -50 */},            {-0.5f, -1}};
    for (const Case& c : cases) {
        make(40, 100);
        // The other traces sit at y = 100, out of sight.
        plot->update(values(c.value, 0.0f, 0.0f));
        const std::set<int> expected = c.row < 0 ? std::set<int>{} : std::set<int>{c.row};
        EXPECT_EQ(rowsOf(image(), 0, green), expected) << "value " << c.value;
        frame->Destroy();
        frame = nullptr;
    }
}

TEST_F(LevelPlotTest, AThresholdLineRunsUnderTheTracesAndJoinsItsPoints)
{
    const wxColour red(200, 60, 60);
    make(40, 100);
    plot->update(values(0.0f, 0.0f, 0.1f), PlotValue{red, 0.3f}); // (0, 70)
    plot->update(values(0.0f, 0.0f, 0.1f), PlotValue{red, 0.3f}); // (1, 70)
    plot->update(values(0.0f, 0.0f, 0.1f), PlotValue{red, 0.5f}); // (2, 50): a jump up
    wxImage img = image();
    EXPECT_EQ(rowsOf(img, 0, red), std::set<int>{70});
    std::set<int> jump = rowsOf(img, 1, red);
    jump.merge(rowsOf(img, 2, red));
    EXPECT_EQ(jump, range(50, 70));
    EXPECT_EQ(rowsOf(img, 2, olive), std::set<int>{90}) << "the trace stays visible beside the line";

    // Where both fall on one pixel, the trace is drawn over the line.
    plot->update(values(0.0f, 0.0f, 0.5f), PlotValue{red, 0.5f});
    img = image();
    EXPECT_EQ(rowsOf(img, 3, olive).count(50), 1u);
    EXPECT_EQ(rowsOf(img, 3, red).count(50), 0u);

    // Without a line nothing red is drawn, and a later line starts afresh.
    plot->update(values(0.0f, 0.0f, 0.1f));
    plot->update(values(0.0f, 0.0f, 0.1f), PlotValue{red, 0.2f});
    img = image();
    EXPECT_TRUE(rowsOf(img, 4, red).empty());
    EXPECT_EQ(rowsOf(img, 5, red), std::set<int>{80});
}

TEST_F(LevelPlotTest, LaterUpdatesJoinTheLastPointWithALine)
{
    make(40, 100);
    plot->update(values(0.25f, 0.0f, 0.0f)); // (0, 75)
    plot->update(values(0.75f, 0.0f, 0.0f)); // (1, 25)
    const wxImage img = image();

    std::set<int> covered = rowsOf(img, 0, green);
    covered.merge(rowsOf(img, 1, green));
    EXPECT_EQ(covered, range(25, 75));
    EXPECT_EQ(rowsOf(img, 1, white), std::set<int>{}) << "the cursor moved on";
    EXPECT_EQ(rowsOf(img, 2, white), range(0, 99));
}

TEST_F(LevelPlotTest, SegmentTowardsAValueAboveOneRunsOffTheTopEdge)
{
    make(40, 100);
    plot->update(values(0.5f, 0.0f, 0.0f)); // (0, 50)
    plot->update(values(1.5f, 0.0f, 0.0f)); // (1, -50)
    const wxImage img = image();

    std::set<int> covered = rowsOf(img, 0, green);
    covered.merge(rowsOf(img, 1, green));
    EXPECT_EQ(covered, range(0, 50));
}

TEST_F(LevelPlotTest, SweepClearsEachColumnAndWrapsAfterTheColumnPastTheEdge)
{
    const int w = 20;
    make(w, 100);
    // First sweep: a flat line at y = 50, over w + 1 updates (the last at x = w).
    for (int i = 0; i <= w; ++i)
        plot->update(values(0.5f, 0.0f, 0.0f));
    wxImage img = image();
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(rowsOf(img, x, green), std::set<int>{50}) << "column " << x;
    EXPECT_EQ(rowsOf(img, w - 1, white), std::set<int>{}) << "no cursor beyond the edge";

    // The wrap starts afresh with a point at x = 0; no line is drawn back
    // from (w, 50), and the rest of the first sweep stays as it was.
    plot->update(values(0.25f, 0.0f, 0.0f));
    img = image();
    EXPECT_EQ(rowsOf(img, 0, green), std::set<int>{75});
    EXPECT_EQ(rowsOf(img, 0, black).size(), 99u) << "the column was cleared";
    EXPECT_EQ(rowsOf(img, 1, white), range(0, 99));
    for (int x = 2; x < w; ++x)
        EXPECT_EQ(rowsOf(img, x, green), std::set<int>{50}) << "column " << x;

    // From the second column of the new sweep on, lines again.
    plot->update(values(0.75f, 0.0f, 0.0f));
    img = image();
    std::set<int> covered = rowsOf(img, 0, green);
    covered.merge(rowsOf(img, 1, green));
    EXPECT_EQ(covered, range(25, 75));
}

TEST_F(LevelPlotTest, CursorIsOneWhiteColumnAheadOfTheSweep)
{
    const int w = 12;
    make(w, 30);
    for (int drawn = 1; drawn <= w + 1; ++drawn) {
        plot->update(values(0.5f, 0.0f, 0.0f));
        const wxImage img = image();
        for (int x = 0; x < w; ++x) {
            const bool cursor = x == drawn;
            EXPECT_EQ(rowsOf(img, x, white).size(), cursor ? 30u : 0u)
                << "after " << drawn << " updates, column " << x;
        }
    }
}

TEST_F(LevelPlotTest, BufferFollowsTheClientSizeKeepingWhatFits)
{
    make(30, 50);
    for (int i = 0; i < 20; ++i)
        plot->update(values(0.5f, 0.5f, 0.5f));
    const wxImage before = image();

    plot->SetClientSize(40, 60);
    processEvents();
    wxImage grown = image();
    ASSERT_EQ(grown.GetSize(), wxSize(40, 60));
    for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 60; ++y) {
            const wxColour expected = x < 30 && y < 50 ? pixel(before, x, y) : black;
            ASSERT_EQ(pixel(grown, x, y), expected) << "at " << x << ", " << y;
        }

    // Shrunk below the sweep position: the next update lands off-screen and
    // changes nothing visible, then the sweep restarts at x = 0.
    plot->SetClientSize(10, 60);
    processEvents();
    const wxImage shrunk = image();
    ASSERT_EQ(shrunk.GetSize(), wxSize(10, 60));
    plot->update(values(0.25f, 0.25f, 0.25f));
    const wxImage offScreen = image();
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 60; ++y)
            ASSERT_EQ(pixel(offScreen, x, y), pixel(shrunk, x, y)) << "at " << x << ", " << y;

    plot->update(values(0.25f, 0.25f, 0.25f));
    const wxImage restarted = image();
    EXPECT_EQ(rowsOf(restarted, 0, olive), std::set<int>{45});
    EXPECT_EQ(rowsOf(restarted, 1, white).size(), 60u);
}

TEST_F(LevelPlotTest, ScreenShowsWhatTheBufferHolds)
{
    make(40, 100);
    auto screenMatchesBuffer = [this](wxImage& shown) {
        const wxImage expected = image();
        return waitFor([&] {
            shown = screenPixels(plot);
            return shown.IsOk() && shown.GetSize() == expected.GetSize() &&
                   memcmp(shown.GetData(), expected.GetData(), 3u * 40u * 100u) == 0;
        });
    };
    wxImage shown;

    // Drawn while hidden: the exposure must paint them from the buffer.
    for (int i = 0; i < 10; ++i)
        plot->update(values(0.1f * i, 0.5f, 0.9f));
    frame->Show();
    EXPECT_TRUE(screenMatchesBuffer(shown)) << "after the first exposure";
    EXPECT_EQ(rowsOf(shown, 3, grey), std::set<int>{50});

    // Drawn while shown: each update must ask for a repaint.
    for (int i = 0; i < 5; ++i)
        plot->update(values(0.5f, 0.25f, 0.75f));
    EXPECT_TRUE(screenMatchesBuffer(shown)) << "after updates on screen";
    EXPECT_EQ(rowsOf(shown, 13, grey), std::set<int>{75});
    EXPECT_EQ(rowsOf(shown, 15, white).size(), 100u);
}

} // namespace
