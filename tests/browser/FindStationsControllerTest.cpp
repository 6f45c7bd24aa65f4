// SPDX-License-Identifier: GPL-3.0-or-later
// The Find Stations decisions with the fixture's directory on 127.0.0.1: a search shows the
// results and keeps them; with the server gone, or the directory turned off, the kept results
// come back with a notice; a play is counted and remembered, a vote said; icons are fetched
// once. The offline files are never replaced by a damaged or empty list.
#include "browser/FindStationsController.h"
#include "browser/StationDirectoryJSON.h"
#include "fixtures/MainLoop.h"
#include "fixtures/StationDirectoryServer.h"
#include "fixtures/TempDir.h"
#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace snq {
namespace {

using namespace std::chrono_literals;
using Fixture = test::StationDirectoryServer;
namespace fs = std::filesystem;

// Stands in for the window and records what the controller tells it. The counter goes up after the
// stations and the notice are stored, so a test that waits for it finds both filled in.
struct RecordingView : FindStationsController::View {
    void showStations(const std::vector<DirectoryStation>& s, const std::string& n) override {
        stations = s;
        notice = n;
        ++shown;
    }
    void setSearching(bool s) override { searching = s; }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void showIcon(const std::string& url, const std::string& bytes) override {
        icons.emplace_back(url, bytes);
    }
    std::vector<DirectoryStation> stations;
    std::string notice;
    int shown = 0;
    bool searching = false;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> icons;
};

std::vector<std::string> namesOf(const std::vector<DirectoryStation>& stations) {
    std::vector<std::string> names;
    for (const auto& s : stations)
        names.push_back(s.name);
    return names;
}

class FindStationsControllerTest : public testing::Test {
  protected:
    // The defaults are shared by the whole process and one test turns the directory off, so the
    // setting is put back before each test.
    void SetUp() override { Defaults::shared().setBool(prefkey::kStationDirectoryEnabled, true); }
    // Controllers made in one test share the same cache and icon folders, so a later one can read
    // what an earlier one kept. The view is handed over as a plain pointer; it is a member of the
    // fixture and outlives the controllers, which are local to a test.
    std::unique_ptr<FindStationsController> make() {
        auto c = std::make_unique<FindStationsController>(
            FindStationsController::Options{tmp_ / "cache", tmp_ / "icons", "Sonquill test"});
        c->setView(&view_);
        return c;
    }
    // The count is read before the search, so an answer given during the call itself is noticed
    // too. Returns false if nothing is shown within 30 seconds of running the main loop.
    bool searchAndWait(FindStationsController& c, const StationSearchQuery& q) {
        const int before = view_.shown;
        c.search(q);
        return test::runMainLoopUntil([&] { return view_.shown > before; }, 30s);
    }
    test::TempDir tmp_;
    RecordingView view_;
};

TEST_F(FindStationsControllerTest, ResultsAreKeptAndShownOfflineWithANotice) {
    StationSearchQuery q;
    q.name = "jazz";
    q.countryCode = "DE";
    const std::vector<std::string> expected{"Jazz Radio Berlin", "Cool Jazz K\u00f6ln",
                                            "Hamburg Jazz Lounge", "Munich Jazz HLS"};
    {
        // The server lives as long as this block. Its address stays in the defaults afterwards, so
        // the later search goes to a server that is gone.
        Fixture directory;
        Defaults::shared().setString(prefkey::kStationDirectoryURL, directory.url());
        auto c = make();
        ASSERT_TRUE(searchAndWait(*c, q));
        EXPECT_FALSE(view_.searching);
        EXPECT_EQ(namesOf(view_.stations), expected);
        EXPECT_FALSE(c->showingCachedResults());
        // Entries that cannot be used are left out, but the notice says how many, so a short list
        // is not taken for the whole answer.
        EXPECT_NE(view_.notice.find("2 stations of the answer were left out"), std::string::npos)
            << view_.notice;

        // A play is counted by the directory and remembered; a vote is said.
        c->countPlay(view_.stations[0]);
        c->vote(view_.stations[1]);
        // The play gives no message of its own, so the first one to arrive belongs to the vote.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !view_.messages.empty(); }, 20s));
        EXPECT_NE(view_.messages[0].find("was counted"), std::string::npos) << view_.messages[0];
        // A play is counted by requesting the station's entry below /json/url/, so one play must
        // make one request.
        EXPECT_EQ(directory.hits(std::string("/json/url/") + Fixture::kBerlin), 1);
        EXPECT_EQ(namesOf(c->cache().load(StationDirectoryCache::List::Played)),
                  std::vector<std::string>{"Jazz Radio Berlin"});
        EXPECT_EQ(namesOf(c->cache().load(StationDirectoryCache::List::Voted)),
                  std::vector<std::string>{"Cool Jazz K\u00f6ln"});

        // The icon is fetched once and kept; asking again answers from memory.
        directory.http().set("/icons/berlin.png",
                             test::HttpFileServer::Response::ok("image/png", "PNGBYTES"));
        // The server's answer is set up before this request, since the icon is asked for right
        // away.
        c->requestIcon(view_.stations[0].iconURL);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return view_.icons.size() == 1; }, 20s));
        EXPECT_EQ(view_.icons[0].second, "PNGBYTES");
        c->requestIcon(view_.stations[0].iconURL);
        // Checked without running the main loop in between: the second request must reach the view
        // within the call. The hit count below confirms that the server was not asked again.
        EXPECT_EQ(view_.icons.size(), 2u);
        EXPECT_EQ(directory.hits("/icons/berlin.png"), 1);
    } // the directory stops

    // Offline: the kept results, with a notice.
    view_ = {};
    // A new controller has nothing in memory, so the stations it shows must come from the files
    // kept by the first one.
    auto c = make();
    ASSERT_TRUE(searchAndWait(*c, q));
    EXPECT_TRUE(c->showingCachedResults());
    EXPECT_EQ(namesOf(view_.stations), expected);
    EXPECT_NE(view_.notice.find("could not be reached"), std::string::npos) << view_.notice;
    EXPECT_NE(view_.notice.find("Showing the stations found on"), std::string::npos)
        << view_.notice;

    // Turned off: nothing is asked, the kept results are shown.
    Defaults::shared().setBool(prefkey::kStationDirectoryEnabled, false);
    // Assigning resets the records but keeps the object in place, so the controller's pointer to
    // the view stays valid.
    view_ = {};
    // The same controller is used, so the setting has to be read when a search is made and not
    // just when the controller is built.
    ASSERT_TRUE(searchAndWait(*c, q));
    EXPECT_EQ(namesOf(view_.stations), expected);
    EXPECT_NE(view_.notice.find("turned off"), std::string::npos) << view_.notice;
}

TEST_F(FindStationsControllerTest, DamagedOfflineFilesAreNotReplaced) {
    // Works on the cache directly, with no controller or server involved.
    StationDirectoryCache cache(tmp_ / "cache");
    DirectoryStation s;
    s.uuid = Fixture::kBerlin;
    s.name = "Jazz Radio Berlin";
    s.streamURL = "http://127.0.0.1:9/radio.mp3";
    ASSERT_TRUE(cache.remember(StationDirectoryCache::List::Played, s));
    DirectoryStation other = s;
    other.uuid = Fixture::kKoeln;
    other.name = "Cool Jazz";
    ASSERT_TRUE(cache.remember(StationDirectoryCache::List::Played, other));
    ASSERT_TRUE(cache.remember(StationDirectoryCache::List::Played, s)); // to the front, once
    // The latest station comes first. After Berlin, Cool Jazz and Berlin again, the list has two
    // entries and not three, because remembering a known station moves it.
    EXPECT_EQ(namesOf(cache.load(StationDirectoryCache::List::Played)),
              (std::vector<std::string>{"Jazz Radio Berlin", "Cool Jazz"}));

    const fs::path voted = cache.file(StationDirectoryCache::List::Voted);
    // JSON that breaks off in the middle of a string, as a partly written file would. The
    // temporary stream closes at the end of the statement, so the bytes are in place before the
    // cache reads them.
    std::ofstream(voted) << "[{\"stationuuid\":\"9617a958-06";
    std::string error;
    // Remembering adds to the list already in the file. If that list cannot be read, the call has
    // to fail with a reason, because writing a new list would wipe out the old content.
    EXPECT_FALSE(cache.remember(StationDirectoryCache::List::Voted, s, &error));
    EXPECT_FALSE(error.empty());
    std::ifstream in(voted);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The damaged bytes must still be there unchanged after the refused call.
    EXPECT_EQ(kept, "[{\"stationuuid\":\"9617a958-06");
    // Loading gives an empty list for a damaged file, just as for one without stations. An empty
    // result is therefore no sign that the file may be overwritten.
    EXPECT_TRUE(cache.load(StationDirectoryCache::List::Voted).empty());
}

} // namespace
} // namespace snq
