// SPDX-License-Identifier: GPL-3.0-or-later
#include "BareFrameContext.h"
#include "GuiTest.h"

#include "ui/LevelPlot.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/tglbtn.h>
#include <wx/translation.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// These tables of English texts feed the translation test, both as the messages of its catalogue
// and as the expected number of labels: 14 fields, 4 groups, 5 check boxes, 8 buttons, 4 menu
// items and 2 menu titles make 37. A new label in the window needs an entry in one of them.
const std::vector<wxString> fieldLabels = {"Audio Device:",  "Sample Rate:",   "MIDI Device:", "Beat Channel:",
                                           "Beat Note:",     "Phase Channel:", "Phase Control:", "Offset ms:",
                                           "Gain:",          "dB",             "Tracker:",       "OSC Target:",
                                           "Beats per bar:", "Bar note:"};
const std::vector<wxString> groupLabels = {"Audio Input", "MIDI Output", "Timing", "Sync"};
const std::vector<wxString> checkLabels = {"Predict beats", "MIDI clock", "Auto", "Link", "JACK MIDI port"};

// Push buttons and toggle buttons share this list, as the translation test collects both through
// their common base, wxAnyButton.
const char* const buttonLabels[] = {"Sample", "Lock", "Tempo Tap", "<<", "1/2", "x2", ">>", "Bar 1"};
const char* const menuItemLabels[] = {"&Quit", "Forum...", "Check for update...", "&About..."};
const char* const menuTitles[] = {"&File", "&Help"};

class RitmovaFrameTest : public testing::Test {
protected:
    // A new frame for each test, so sizes and control states left by one test do not reach the
    // next.
    void SetUp() override { frame = new RitmovaFrame("Ritmolino", wxSize(400, 300), bare.context()); }

    void TearDown() override
    {
        // The deletion is deferred, so events are processed before the fixture, and bare with it,
        // goes away.
        frame->Destroy();
        processEvents();
    }

    // The cast gives null both for an unknown id and for a control of another type. Either is
    // recorded as a non-fatal failure and null is still returned, so a test that should stop there
    // needs its own ASSERT.
    template <typename T> T* control(int id)
    {
        T* found = dynamic_cast<T*>(frame->FindWindow(id));
        EXPECT_NE(found, nullptr) << "no control of the expected type with id " << id;
        return found;
    }

    wxPanel* panel() { return control<wxPanel>(ID_PANEL); }

    // Declared ahead of the frame that is built from its context, and destroyed after TearDown has
    // disposed of that frame.
    BareFrameContext bare;
    RitmovaFrame* frame = nullptr;
};

// What a user sees of a fresh window, before any device is found: one line
// per thing on screen, compared with one table. Everything the user may touch
// starts disabled; only the plot, the labels and the group boxes are live.
std::string seen(wxWindow* w, wxWindow* panel)
{
    std::string line;
    // The first matching type decides the wording. A released, disabled toggle labelled Lock, for
    // instance, gives: toggle "Lock", released, disabled. A type without a branch ends up as
    // "something else", which matches no entry of the tables.
    if (auto* plot = dynamic_cast<LevelPlot*>(w))
        line = "plot \"" + plot->GetName().ToStdString() + "\"" +
               (plot->GetBackgroundColour() == wxColour(0, 0, 0) ? ", black" : ", not black") +
               (plot->HasFlag(wxBORDER_SIMPLE) ? ", simple border" : "") +
               (plot->IsKindOf(wxCLASSINFO(wxPanel)) ? ", a panel" : "");
    else if (auto* choice = dynamic_cast<wxChoice*>(w))
        line = "list of " + std::to_string(choice->GetCount());
    else if (auto* spin = dynamic_cast<wxSpinCtrl*>(w))
        line = "spin " + std::to_string(spin->GetMin()) + ".." + std::to_string(spin->GetMax()) + " at " +
               std::to_string(spin->GetValue()) + (spin->HasFlag(wxSP_ARROW_KEYS) ? ", arrow keys" : "");
    else if (auto* toggle = dynamic_cast<wxToggleButton*>(w))
        line = "toggle \"" + toggle->GetLabel().ToStdString() + (toggle->GetValue() ? "\", pressed" : "\", released");
    else if (auto* button = dynamic_cast<wxButton*>(w))
        line = "button \"" + button->GetLabel().ToStdString() + "\"";
    else if (auto* text = dynamic_cast<wxStaticText*>(w))
        line = "label \"" + text->GetLabel().ToStdString() + "\"" + (text->GetId() == wxID_STATIC ? "" : ", own id");
    else if (auto* box = dynamic_cast<wxStaticBox*>(w))
        line = "group \"" + box->GetLabel().ToStdString() + "\"";
    else
        line = "something else";
    // IsEnabled also answers false when a parent is disabled, so this is the state the user meets
    // and not just the control's own flag.
    line += w->IsEnabled() ? ", enabled" : ", disabled";
    // Added for a stray parent alone. The expected lines never contain this note, so comparing
    // them also pins each listed control to the panel.
    if (w->GetParent() != panel)
        line += ", outside the panel";
    return line;
}

// Controls are looked up by identifier and compared one at a time, while labels and group boxes,
// most of which share a stock id, are compared as a collection.
TEST_F(RitmovaFrameTest, AFreshWindowShowsExactlyThis)
{
    // The window itself, its panel, menus and status bar.
    EXPECT_EQ(frame->GetId(), ID_FRAME);
    EXPECT_STREQ(frame->GetClassInfo()->GetClassName(), L"RitmovaFrame");
    EXPECT_EQ(frame->GetTitle(), "Ritmolino");
    for (long flag : {wxCAPTION, wxSYSTEM_MENU, wxMINIMIZE_BOX, wxMAXIMIZE_BOX, wxCLOSE_BOX, wxRESIZE_BORDER})
        EXPECT_TRUE(frame->HasFlag(flag)) << "style flag " << flag;
    // wxDEFAULT_FRAME_STYLE is the six flags above plus wxCLIP_CHILDREN, so this fails if the
    // frame is given the default style.
    EXPECT_FALSE(frame->HasFlag(wxCLIP_CHILDREN));
    wxPanel* p = panel();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetParent(), frame);
    EXPECT_TRUE(p->HasFlag(wxTAB_TRAVERSAL));
    // A disabled panel would make all its children report themselves disabled, and the table below
    // could then match for the wrong reason.
    EXPECT_TRUE(p->IsEnabled());

    // One line of text per menu. A check or radio item, or an item with help text, adds a note to
    // its line, so it differs from the expected plain entry.
    std::vector<std::string> menus;
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    for (std::size_t m = 0; m < bar->GetMenuCount(); ++m) {
        std::string line = "menu \"" + bar->GetMenuLabel(m).ToStdString() + "\":";
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
            line += item->IsSeparator() ? std::string(" ---")
                                        : " \"" + item->GetItemLabel().ToStdString() + "\"" +
                                              (item->GetKind() == wxITEM_NORMAL ? "" : " (not plain)") +
                                              (item->GetHelp().empty() ? "" : " (with help)");
        menus.push_back(line);
    }
    EXPECT_EQ(menus, (std::vector<std::string>{
                         "menu \"&File\": \"&Quit\"",
                         "menu \"&Help\": \"Forum...\" \"Check for update...\" --- \"&About...\"",
                     }));
    // A second pass over the same menus compares the identifiers, with -1 standing for a
    // separator, so that the right text on the wrong command is caught too.
    std::vector<std::vector<int>> commands(bar->GetMenuCount());
    for (std::size_t m = 0; m < bar->GetMenuCount(); ++m)
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
            commands[m].push_back(item->IsSeparator() ? -1 : item->GetId());
    EXPECT_EQ(commands, (std::vector<std::vector<int>>{{ID_MENU_QUIT},
                                                       {ID_MENU_FORUM, ID_MENU_UPDATE, -1, ID_MENU_ABOUT}}));

    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetId(), ID_STATUSBAR);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_TRUE(status->HasFlag(wxSTB_SIZEGRIP));

    // Every control by identifier.
    const std::vector<std::pair<int, std::string>> controls = {
        {ID_FREQPLOT, "plot \"freqmeter\", black, simple border, a panel, enabled"},
        {ID_AUDIO_DEVICE, "list of 0, disabled"},
        {ID_SAMPLE_RATE, "list of 0, disabled"},
        {ID_MIDI_DEVICE, "list of 0, disabled"},
        {ID_BEAT_NOTE, "list of 128, disabled"},
        {ID_BEAT_CHANNEL, "spin 1..16 at 1, arrow keys, disabled"},
        {ID_PHASE_CHANNEL, "spin 1..16 at 1, arrow keys, disabled"},
        {ID_PHASE_CONTROL, "spin 0..127 at 0, arrow keys, disabled"},
        {ID_SAMPLE, "toggle \"Sample\", released, disabled"},
        {ID_LOCK, "toggle \"Lock\", released, disabled"},
        {ID_TAP, "button \"Tempo Tap\", disabled"},
        {ID_NUDGE_EARLIER, "button \"<<\", disabled"},
        {ID_HALVE, "button \"1/2\", disabled"},
        {ID_DOUBLE, "button \"x2\", disabled"},
        {ID_NUDGE_LATER, "button \">>\", disabled"},
    };
    // A missing control must end the test, because seen dereferences the window it is given.
    for (const auto& [id, expected] : controls) {
        wxWindow* w = frame->FindWindow(id);
        ASSERT_NE(w, nullptr) << expected;
        EXPECT_EQ(seen(w, p), expected) << "control " << id;
    }

    // The texts around them, in any order.
    std::multiset<std::string> texts;
    // A multiset ignores the order in which the labels were created but still counts them, so a
    // missing, extra or doubled label fails the comparison.
    for (wxWindow* child : p->GetChildren())
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxStaticBox*>(child))
            texts.insert(seen(child, p));
    EXPECT_EQ(texts, (std::multiset<std::string>{
                         "group \"Audio Input\", enabled", "group \"MIDI Output\", enabled",
                         "label \"Audio Device:\", enabled", "label \"Sample Rate:\", enabled",
                         "label \"MIDI Device:\", enabled", "label \"Beat Channel:\", enabled",
                         "label \"Beat Note:\", enabled", "label \"Phase Channel:\", enabled",
                         "label \"Phase Control:\", enabled", "group \"Sync\", enabled",
                         "group \"Timing\", enabled", "label \"+0.0 dB\", own id, enabled", "label \"Gain:\", enabled",
                         "label \"OSC Target:\", enabled", "label \"Offset ms:\", enabled",
                         "label \"Tracker:\", enabled", "label \"dB\", enabled",
                         "label \"Beats per bar:\", enabled", "label \"Bar note:\", enabled",
                     }));
}

// An entry is a three-digit note number, a colon and a space, a name of two characters and the
// octave. Natural notes pad the name with a dash, so 000: C--1 is the name C- in octave -1, and
// 070: A#4 is A# in octave 4.
TEST_F(RitmovaFrameTest, BeatNoteListNamesAllMidiNotes)
{
    auto* notes = control<wxChoice>(ID_BEAT_NOTE);
    ASSERT_NE(notes, nullptr);
    ASSERT_EQ(notes->GetCount(), 128u);

    // Entries written out by hand around the octave boundaries and at both ends, independent of
    // the arithmetic in the loop below.
    const std::map<int, wxString> samples = {{0, "000: C--1"}, {1, "001: C#-1"}, {11, "011: B--1"},
                                             {12, "012: C-0"}, {60, "060: C-4"},  {69, "069: A-4"},
                                             {70, "070: A#4"}, {120, "120: C-9"}, {127, "127: G-9"}};
    for (const auto& [n, text] : samples)
        EXPECT_EQ(notes->GetString(n), text) << "note " << n;

    // Position is the note number, and the names cycle every octave.
    for (int n = 0; n < 128; ++n) {
        const wxString entry = notes->GetString(n);
        EXPECT_EQ(entry.Left(5), wxString::Format("%03d: ", n));
        // Notes 116 to 127 have no partner twelve places further on, and asking for one would go
        // past the end of the list.
        if (n + 12 < 128) {
            EXPECT_EQ(entry.Mid(5, 2), notes->GetString(n + 12).Mid(5, 2)) << "note " << n;
        }
        long octave = 0;
        // The octave starts at character 7, after the five-character number and the two-character
        // name.
        EXPECT_TRUE(entry.Mid(7).ToLong(&octave)) << entry;
        // Integer division puts twelve notes in each octave, starting at -1: note 11 gives 0 - 1 =
        // -1, note 60 gives 5 - 1 = 4 and note 127 gives 10 - 1 = 9.
        EXPECT_EQ(octave, n / 12 - 1) << entry;
    }
}

TEST_F(RitmovaFrameTest, OpensAtTheFittedMinimumSizeCentredOnTheScreen)
{
    // The sizer is asked for the window size its contents need, borders included, so the test
    // holds with whatever fonts and theme are in use.
    const wxSize fitted = frame->GetSizer()->ComputeFittingWindowSize(frame);
    EXPECT_EQ(frame->GetMinSize(), fitted);
    EXPECT_EQ(frame->GetSize(), fitted) << "the 400 x 300 asked for only counts until the layout is fitted";

    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxPoint pos = frame->GetPosition();
    // One pixel of tolerance covers the rounding when the free space is odd: a 401-pixel window on
    // a 1280-pixel screen leaves 439.5 on either side.
    EXPECT_NEAR(pos.x, screen.x + (screen.width - fitted.x) / 2, 1);
    EXPECT_NEAR(pos.y, screen.y + (screen.height - fitted.y) / 2, 1);
}

// Measures the laid-out window, enlarges it by known amounts and measures again. The plot has to
// take up all the extra height, so everything else keeps its height and just moves down.
TEST_F(RitmovaFrameTest, ExtraHeightGoesToThePlotAndExtraWidthToTheSecondColumn)
{
    frame->Show();
    processEvents();

    // The panel's children apart from the plot, whose geometry is checked separately because it
    // grows in both directions.
    std::vector<wxWindow*> others;
    for (wxWindow* child : panel()->GetChildren())
        if (child->GetId() != ID_FREQPLOT)
            others.push_back(child);
    // The rectangles come in the order of others, so index i means the same control before and
    // after the resize.
    auto rects = [&] {
        std::vector<wxRect> r;
        for (wxWindow* w : others)
            r.push_back(w->GetRect());
        return r;
    };

    wxWindow* plot = frame->FindWindow(ID_FREQPLOT);
    const wxSize small = frame->GetSize();
    const wxRect plotBefore = plot->GetRect();
    const std::vector<wxRect> before = rects();

    // Two different amounts, so that height and width mixed up in the layout cannot pass
    // unnoticed.
    const int extraH = 120;
    const int extraW = 60;
    frame->SetSize(small + wxSize(extraW, extraH));
    // Under X11 a resize is a request that takes effect later. Measuring before it has arrived
    // would compare the old layout with itself.
    ASSERT_TRUE(waitFor([&] { return frame->GetSize() == small + wxSize(extraW, extraH); }));
    frame->Layout();
    processEvents();

    const wxRect plotAfter = plot->GetRect();
    EXPECT_EQ(plotAfter.height, plotBefore.height + extraH);
    EXPECT_EQ(plotAfter.width, plotBefore.width + extraW);
    EXPECT_EQ(plotAfter.GetTopLeft(), plotBefore.GetTopLeft());

    const std::vector<wxRect> after = rects();
    // The controls that must take the whole extra width. For the others the width is not checked
    // in this loop, as the button rows and the group boxes may grow too.
    const std::set<int> stretching = {ID_AUDIO_DEVICE, ID_SAMPLE_RATE, ID_MIDI_DEVICE, ID_BEAT_NOTE, ID_PHASE_CONTROL};
    for (std::size_t i = 0; i < others.size(); ++i) {
        const wxString what = others[i]->GetLabel() + wxString::Format(" (id %d)", others[i]->GetId());
        EXPECT_EQ(after[i].height, before[i].height) << what;
        // The plot lies above all of these, so its 120 extra pixels push each of them down by
        // exactly that much.
        EXPECT_EQ(after[i].y, before[i].y + extraH) << what;
        if (stretching.count(others[i]->GetId())) {
            EXPECT_EQ(after[i].width, before[i].width + extraW) << what;
        }
    }

    // Each button row shares its width equally.
    for (const std::vector<int>& row : {std::vector<int>{ID_SAMPLE, ID_LOCK, ID_TAP},
                                        std::vector<int>{ID_NUDGE_EARLIER, ID_HALVE, ID_DOUBLE, ID_NUDGE_LATER}}) {
        // The widths may differ by a pixel because a row does not always divide evenly: 100 pixels
        // over three buttons make 34, 33 and 33.
        const int first = frame->FindWindow(row.front())->GetSize().x;
        for (int id : row)
            EXPECT_NEAR(frame->FindWindow(id)->GetSize().x, first, 1) << id;
    }

    // And it cannot shrink below the fitted layout.
    frame->SetSize(small - wxSize(50, 50));
    // The request is for less than the minimum size, so it must not be granted in full. Only a
    // lower bound is checked, which leaves open whether the window goes down to the minimum or
    // stays larger.
    processEvents();
    EXPECT_GE(frame->GetSize().x, small.x);
    EXPECT_GE(frame->GetSize().y, small.y);
}

// Builds a gettext catalogue in memory: magic, revision, count, two tables of
// (length, offset) and the NUL-terminated strings.
wxScopedCharBuffer moCatalogue(const std::map<std::string, std::string>& messages)
{
    // The header is seven 32-bit words, 28 bytes. Each of the two tables then takes 8 bytes per
    // message and the strings follow. With two messages the tables start at 28 and 44 and the
    // strings at 60. The hash table has size 0, which gettext allows, so its offset refers to no
    // data.
    std::vector<std::uint32_t> header = {0x950412de, 0, static_cast<std::uint32_t>(messages.size()), 28,
                                         static_cast<std::uint32_t>(28 + 8 * messages.size()), 0,
                                         static_cast<std::uint32_t>(28 + 16 * messages.size())};
    std::vector<std::uint32_t> originals, translations;
    std::string strings;
    const std::size_t base = 28 + 16 * messages.size();
    // Lookup in a catalogue is a binary search, so the originals must be sorted, which the map's
    // order provides. The second loop walks the same map, which keeps translation i beside
    // original i.
    for (const auto& [from, to] : messages) {
        originals.push_back(static_cast<std::uint32_t>(from.size()));
        // Offsets count from the start of the catalogue and lengths leave out the NUL. After a
        // text of 4 bytes the next one therefore starts 5 bytes further on.
        originals.push_back(static_cast<std::uint32_t>(base + strings.size()));
        strings += from + '\0';
    }
    for (const auto& [from, to] : messages) {
        translations.push_back(static_cast<std::uint32_t>(to.size()));
        translations.push_back(static_cast<std::uint32_t>(base + strings.size()));
        strings += to + '\0';
    }
    std::string bytes;
    // The pieces must be joined in exactly this order, because the offsets worked out above assume
    // it. Each table entry is a 4-byte word in the machine's own byte order, which a reader
    // recognises from the magic number.
    for (const auto* table : {&header, &originals, &translations})
        bytes.append(reinterpret_cast<const char*>(table->data()), table->size() * 4);
    bytes += strings;
    // Allocated with malloc because the buffer takes ownership and releases it with free. The
    // extra byte holds a terminating NUL that the length passed on does not count.
    char* owned = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(owned, bytes.data(), bytes.size());
    owned[bytes.size()] = '\0';
    return wxScopedCharBuffer::CreateOwned(owned, bytes.size());
}

// Lets wxTranslations load from memory instead of searching for catalogue files on disk. The same
// messages are served for whatever language and domain are asked for.
class CatalogueLoader : public wxTranslationsLoader {
public:
    explicit CatalogueLoader(std::map<std::string, std::string> messages) : messages(std::move(messages)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromData(moCatalogue(messages), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString langs;
        // wxTranslations chooses from this list when a catalogue is added, so it must contain the
        // language that the test sets.
        langs.Add("fr");
        return langs;
    }

private:
    std::map<std::string, std::string> messages;
};

// A plain TEST without the fixture, whose SetUp would build the frame before the test catalogue is
// in place.
TEST(RitmovaFrameTranslation, EveryLabelGoesThroughTheTranslationLookup)
{
    // Serves twice: as the keys of the catalogue and, by its size, as the number of labels the
    // window has to show.
    std::vector<std::string> english;
    for (const wxString& s : fieldLabels)
        english.push_back(s.ToStdString());
    for (const wxString& s : groupLabels)
        english.push_back(s.ToStdString());
    for (const wxString& s : checkLabels)
        english.push_back(s.ToStdString());
    for (const char* b : buttonLabels)
        english.push_back(b);
    for (const char* m : menuItemLabels)
        english.push_back(m);
    for (const char* t : menuTitles)
        english.push_back(t);

    // Starts with gettext's header entry, whose charset line says how the other messages are
    // encoded. Each text then maps to itself with a prefix, Lock to fr:Lock, so a translated label
    // is recognisable without a real translation.
    std::map<std::string, std::string> messages = {{"", "Content-Type: text/plain; charset=UTF-8\n"}};
    for (const std::string& s : english)
        messages[s] = "fr:" + s;

    // The translations object takes ownership of the loader, and wxTranslations::Set takes
    // ownership of the translations, so neither is deleted here. All this has to happen before the
    // frame is built.
    auto* translations = new wxTranslations;
    translations->SetLoader(new CatalogueLoader(messages));
    translations->SetLanguage("fr");
    wxTranslations::Set(translations);
    ASSERT_TRUE(translations->AddCatalog("ritmolino-test"));
    // Proves that the lookup itself works, so that a failure further down can be put down to the
    // frame's labels.
    ASSERT_EQ(wxGetTranslation("Sample"), "fr:Sample") << "the test catalogue is not in use";

    BareFrameContext bare;
    auto* frame = new RitmovaFrame("Ritmolino", wxSize(400, 300), bare.context());
    // The labels are copied out while the window exists and judged after it and the catalogue have
    // been removed.
    std::vector<wxString> shown;
    wxWindow* panel = frame->FindWindow(ID_PANEL);
    for (wxWindow* child : panel->GetChildren())
        if ((dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxStaticBox*>(child) ||
             dynamic_cast<wxAnyButton*>(child) || dynamic_cast<wxCheckBox*>(child)) &&
            child->GetId() != ID_GAIN_SHOWN) // a figure, not a text
            shown.push_back(child->GetLabel());
    // Menu titles and items are not children of the panel, so they are collected separately.
    // Separators carry no text and would upset the count.
    wxMenuBar* bar = frame->GetMenuBar();
    for (std::size_t m = 0; m < bar->GetMenuCount(); ++m) {
        shown.push_back(bar->GetMenuLabel(m));
        for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
            if (!item->IsSeparator())
                shown.push_back(item->GetItemLabel());
    }
    // The text in the field is read rather than the numeric value, since the point is what the
    // user sees.
    const wxString beatChannel = static_cast<wxSpinCtrl*>(frame->FindWindow(ID_BEAT_CHANNEL))->GetTextValue();
    frame->Destroy();
    processEvents();
    // Deletes the installed translations, so tests that run later in this process get the English
    // texts again.
    wxTranslations::Set(nullptr);

    // Catches what the prefix check cannot: a label dropped from the window, or a new one that is
    // missing from the tables above.
    EXPECT_EQ(shown.size(), english.size());
    for (const wxString& label : shown)
        EXPECT_TRUE(label.StartsWith("fr:")) << "untranslated: " << label;
    EXPECT_EQ(beatChannel, "1") << "numbers are not translated";
}

} // namespace
