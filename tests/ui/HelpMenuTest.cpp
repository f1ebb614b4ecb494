// SPDX-License-Identifier: GPL-3.0-or-later
#include "BareFrameContext.h"
#include "GuiTest.h"

#include "ui/HelpLinks.h"
#include "ui/Identifiers.h"
#include "ui/RitmovaFrame.h"

#include <gtest/gtest.h>

#include <wx/uri.h>

#include <optional>
#include <vector>

namespace {

// The Help commands reached the way a menu choice reaches them, with the
// browser and the about box replaced by recorders.
class HelpMenuTest : public testing::Test {
protected:
    // The hooks capture this fixture, so the frame must be gone before the fixture is.
    void SetUp() override
    {
        frame = new RitmovaFrame("Ritmolino", wxSize(400, 300), bare.context());
        frame->setHelpHooks(HelpHooks{
            [this](const wxString& url) { opened.push_back(url); },
            [this](const wxAboutDialogInfo& info) { shown.push_back(info); },
        });
    }

    void TearDown() override
    {
        // Deletion of a top-level window is deferred, so events are processed here, while bare and
        // the recorders that the hooks write to still exist.
        frame->Destroy();
        processEvents();
    }

    // ProcessEvent runs the handler before it returns, so opened and shown are up to date as soon
    // as choose is done. A failed ASSERT leaves this helper but not the calling test.
    void choose(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        ASSERT_TRUE(frame->GetEventHandler()->ProcessEvent(event)) << "menu command " << id << " is not handled";
    }

    BareFrameContext bare;
    RitmovaFrame* frame = nullptr;
    std::vector<wxString> opened;
    std::vector<wxAboutDialogInfo> shown;
};

// Splits the address with wxURI so that a failure names the part that differs, and goes on to the
// remaining parts after a mismatch.
void expectAddress(const wxString& url, const char* host, const char* path, const char* query)
{
    const wxURI uri(url);
    EXPECT_EQ(uri.GetScheme(), "https") << url;
    EXPECT_EQ(uri.GetServer(), host) << url;
    EXPECT_EQ(uri.GetPath(), path) << url;
    EXPECT_EQ(uri.GetQuery(), query) << url;
    EXPECT_FALSE(uri.HasFragment()) << url;
}

// Each page command opens its page once per choice; the about box opens none.
// "Check for update" opens the program's own page (title=Ritmolino), not the
// family's (title=Ritmova), which only the about box links to.
TEST_F(HelpMenuTest, ForumAndCheckForUpdateOpenTheirPagesOncePerChoice)
{
    struct Case {
        int command;
        const char* host;
        const char* path;
        const char* query;
    };
    const Case forum{ID_MENU_FORUM, RITMOLINO_FORUM_HOST, "/viewforum.php", "f=3"};
    const Case update{ID_MENU_UPDATE, RITMOLINO_WIKI_HOST, "/index.php5", "title=Ritmolino"};
    // The forum comes twice to show that a repeated choice opens the page again; opened must then
    // hold forum, update, forum in that order.
    const std::vector<Case> pages{forum, update, forum};
    for (const Case& c : pages)
        choose(c.command);
    choose(ID_MENU_ABOUT);

    // Must stop the test on a mismatch, because the loop indexes opened by the positions of pages.
    ASSERT_EQ(opened.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        expectAddress(opened[i], pages[i].host, pages[i].path, pages[i].query);
        // The whole text is compared too, which catches what the checks by part leave out, such as
        // a port or user name in the address.
        EXPECT_EQ(opened[i], wxString("https://") + pages[i].host + pages[i].path + "?" + pages[i].query);
    }
    EXPECT_EQ(shown.size(), 1u) << "only the about box is shown";
}

TEST_F(HelpMenuTest, AboutShowsTheProgramsRecordWordForWord)
{
    choose(ID_MENU_ABOUT);
    EXPECT_TRUE(opened.empty());
    // Stops the test here if nothing was recorded, since shown[0] would not exist.
    ASSERT_EQ(shown.size(), 1u);
    const wxAboutDialogInfo& info = shown[0];

    EXPECT_EQ(info.GetName(), "Ritmolino");
    EXPECT_EQ(info.GetVersion(), "v1.0");
    EXPECT_EQ(info.GetDescription(), "A basic (and free!) real-time tempo detection utility");
    EXPECT_EQ(info.GetWebSiteDescription(), "Ritmova Web Site");
    expectAddress(info.GetWebSiteURL(), RITMOLINO_WIKI_HOST, "/index.php5", "title=Ritmova");
    EXPECT_EQ(info.GetCopyright(), RITMOLINO_ABOUT_COPYRIGHT);
    ASSERT_EQ(info.GetDevelopers().size(), 1u);
    EXPECT_EQ(info.GetDevelopers()[0], RITMOLINO_ABOUT_DEVELOPER);

    // The record must hold nothing beyond the fields compared above, so an optional part added
    // later has to be added to this test as well.
    EXPECT_FALSE(info.HasIcon());
    EXPECT_FALSE(info.HasLicence());
    EXPECT_FALSE(info.HasDocWriters());
    EXPECT_FALSE(info.HasArtists());
    EXPECT_FALSE(info.HasTranslators());
}

} // namespace
