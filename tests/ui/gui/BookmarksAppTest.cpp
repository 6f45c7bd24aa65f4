// SPDX-License-Identifier: GPL-3.0-or-later
// Bookmarks in the real application under Xvfb: "Add Bookmark" on a station page bookmarks its
// address, and on an embedding page the stream's address, never the generated page; the
// Bookmarks menu of the menu bar lists them, its entry opens a new window on the address, and
// the next run's menu lists them too.
#include "platform/core/Defaults.h"
#include "browser/BookmarksMenuModel.h"
#include "browser/HTMLMediaHelper.h"
#include "ui/gui/BookmarksController.h"
#include "ui/gui/MyDocument.h"
#include "ui/gui/SonquillApplication.h"
#include "fixtures/HttpFileServer.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"
#include "fixtures/WebScript.h"

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string pageURI(MyDocument& doc) {
    const char* uri = webkit_web_view_get_uri(doc.browser().webView());
    return uri ? uri : "";
}

// The string targets of a menu and everything below it.
void collectTargets(const Glib::RefPtr<Gio::MenuModel>& menu, std::vector<std::string>& targets) {
    for (int i = 0; menu && i < menu->get_n_items(); ++i) {
        if (GVariant* target = g_menu_model_get_item_attribute_value(menu->gobj(), i, "target",
                                                                     G_VARIANT_TYPE_STRING)) {
            targets.emplace_back(g_variant_get_string(target, nullptr));
            g_variant_unref(target);
        }
        for (Gio::MenuLink link : {Gio::MENU_LINK_SECTION, Gio::MENU_LINK_SUBMENU})
            collectTargets(menu->get_item_link(i, link), targets);
    }
}

// The menu bar's Bookmarks menu: the submenu whose items include "app.showAllBookmarks".
Glib::RefPtr<Gio::MenuModel> bookmarksMenuOf(const Glib::RefPtr<Gio::MenuModel>& menuBar) {
    for (int i = 0; i < menuBar->get_n_items(); ++i) {
        auto sub = menuBar->get_item_link(i, Gio::MENU_LINK_SUBMENU);
        if (!sub || sub->get_n_items() < 2)
            continue;
        auto commands = sub->get_item_link(0, Gio::MENU_LINK_SECTION);
        GVariant* action = commands ? g_menu_model_get_item_attribute_value(
                                          commands->gobj(), 0, "action", G_VARIANT_TYPE_STRING)
                                    : nullptr;
        const bool found =
            action != nullptr &&
            std::string(g_variant_get_string(action, nullptr)) == "app.showAllBookmarks";
        if (action != nullptr)
            g_variant_unref(action);
        if (found)
            return sub;
    }
    return {};
}

bool nameEditedCell(Gtk::Window& window, const std::string& name) {
    auto* entry = dynamic_cast<Gtk::Entry*>(window.get_focus());
    if (entry == nullptr)
        return false;
    entry->set_text(name);
    entry->activate();
    return true;
}

TEST(BookmarksAppTest, AddBookmarkFromPagesAndOpenItFromTheMenu) {
    test::TempDir tmp;
    fs::create_directories(tmp / "tmp");
    ::setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    test::HttpFileServer web;
    ASSERT_TRUE(web.ok());
    using R = test::HttpFileServer::Response;
    web.set("/station.html",
            R::ok("text/html", "<html><head><title>Station</title></head><body>"
                               "<a id='pls' href='/listen.pls'>Listen</a></body></html>"));
    web.set("/listen.pls", R::ok("audio/x-scpls", "[playlist]\nNumberOfEntries=1\nFile1=" +
                                                      web.url("/stream.mp3") + "\n"));
    web.set("/stream.mp3", R::endlessStream("audio/mpeg", std::string(4096, '\0')));
    const std::string station = web.url("/station.html");
    const std::string pls = web.url("/listen.pls");
    Defaults::shared().setObject("HomePage", station);
    Defaults::shared().setObject("BlockPopUpWindows", false);

    // A first run: no bookmarks yet (the test's home outlives a run).
    fs::remove(BookmarkTree::standardFile());

    auto app = SonquillApplication::create();
    bool ran = false;
    auto body = [&] {
        ran = true;
        ASSERT_EQ(app->documents().size(), 1u);
        MyDocument& doc = *app->documents().front();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return doc.url() == station && !doc.browser().isLoading(); }, 15s));
        BookmarksController& bookmarks = BookmarksController::sharedInstance();
        // The first run: the menu bar's tree holds the one empty collection.
        auto menu = bookmarksMenuOf(app->menuBar());
        ASSERT_TRUE(menu);
        auto tree = menu->get_item_link(1, Gio::MENU_LINK_SECTION)
                        ->get_item_link(0, Gio::MENU_LINK_SUBMENU);
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->get_n_items(), 1);
        EXPECT_FALSE(fs::exists(bookmarks.tree().file()));

        // Add Bookmark on the station page, named in the window.
        app->activate_action("addBookmark");
        EXPECT_TRUE(bookmarks.window().get_visible());
        ASSERT_TRUE(nameEditedCell(bookmarks.window(), "My Station"));

        // Add Bookmark on the embedding page of its playlist link: the stream's address.
        doc.documentWindow().present();
        test::runScript(doc.browser(), "document.getElementById('pls').click(); true");
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] {
                return HTMLMediaHelper::isEmbeddingPageURL(pageURI(doc)) &&
                       !doc.browser().isLoading();
            },
            20s))
            << pageURI(doc);
        ASSERT_EQ(doc.url(), pls);
        app->activate_action("addBookmark");
        ASSERT_TRUE(nameEditedCell(bookmarks.window(), "My Stream"));

        std::vector<std::string> targets;
        collectTargets(menu, targets);
        EXPECT_EQ(targets, (std::vector<std::string>{station, pls}));

        // The menu entry opens a new browser window on the address.
        app->activate_action("visitLeaf", Glib::Variant<Glib::ustring>::create(station));
        ASSERT_EQ(app->documents().size(), 2u);
        MyDocument& opened = *app->documents().back();
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return opened.url() == station && !opened.browser().isLoading(); }, 15s));
        // The actions are on the session bus too: an address no bookmark holds, or no history
        // item and no station could have, opens nothing.
        app->activate_action("visitLeaf", Glib::Variant<Glib::ustring>::create("file:///etc/passwd"));
        app->activate_action("goToHistoryItem",
                             Glib::Variant<Glib::ustring>::create("javascript:document.title='x'"));
        app->activate_action("goToHistoryItem",
                             Glib::Variant<Glib::ustring>::create("file:///etc/passwd"));
        test::spinMainLoop(500ms);
        EXPECT_EQ(app->documents().size(), 2u);
        for (const auto& d : app->documents()) {
            EXPECT_EQ(d->url().find("file:"), std::string::npos) << d->url();
            EXPECT_NE(d->documentWindow().get_title(), "x");
        }
        // "Show all bookmarks" closes the window when it is in front, else shows it.
        bookmarks.closeWindow();
        app->activate_action("showAllBookmarks");
        EXPECT_TRUE(bookmarks.window().get_visible());
    };
    Glib::signal_timeout().connect_once(
        [&] {
            body();
            app->activate_action("quit");
        },
        300);
    char name[] = "BookmarksAppTest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app->run(1, argv), 0);
    EXPECT_TRUE(ran);

    // The next run's menu lists both.
    BookmarkTree next(BookmarkTree::standardFile());
    next.load();
    std::vector<std::string> targets;
    collectTargets(BookmarksMenuModel::toGioMenu(BookmarksMenuModel::build(*next.root())), targets);
    EXPECT_EQ(targets, (std::vector<std::string>{station, pls}));
}

} // namespace
} // namespace snq
