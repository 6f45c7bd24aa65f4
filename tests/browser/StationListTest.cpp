// SPDX-License-Identifier: GPL-3.0-or-later
// Station lists into collections and collections out as playlists.
#include "browser/StationList.h"

#include "fixtures/TempDir.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <fstream>

namespace snq {
namespace {

using Stations = std::vector<std::pair<std::string, std::string>>; // title, address

// Runs station lists in PLS, M3U, OPML and XSPF form through the importer, from text or from a
// file, and compares the titles and addresses found. An import returns its stations together with
// an error text that is empty on success. collectionOf turns that result into a bookmark
// collection, which can be written out as M3U8 or stored as a property list. The tests follow this
// path in both directions, so a change to the reader, the tree or the writer can show up here.
Stations stationsOf(const StationList::Imported& imported) {
    Stations out;
    for (const auto& s : imported.stations)
        out.emplace_back(s.title, s.address);
    return out;
}

// In the PLS case entries follow their numbers and not their lines, so File2 comes second though
// written last, and File4 is dropped because its address repeats File1's; the first title wins. In
// the M3U8 case the byte order mark is skipped, the relative path and the script line are left
// out, and the untitled mms address serves as its own title. The OPML case flattens nested
// outlines and takes the address from "URL" or "url".
TEST(StationListTest, PlaylistsAndStationListsKeepTitlesAndSkipDuplicates) {
    struct Case {
        const char* name;
        std::string text;
        Stations expected;
    } cases[] = {
        {"three.pls",
         "[playlist]\nNumberOfEntries=4\nFile1=http://one.example:8000/live\nTitle1=One FM\n"
         "File3=http://three.example/stream\nTitle3=Three\nFile2=https://two.example/aac\n"
         "Title2=Two Radio\nFile4=http://one.example:8000/live\nTitle4=One again\n",
         {{"One FM", "http://one.example:8000/live"},
          {"Two Radio", "https://two.example/aac"},
          {"Three", "http://three.example/stream"}}},
        {"list.m3u8",
         "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,Caf\xC3\xA9 Jazz\nhttp://cafe.example/jazz\n"
         "relative/file.mp3\nmms://wm.example/live\njavascript:alert(1)\n",
         {{"Caf\xC3\xA9 Jazz", "http://cafe.example/jazz"},
          {"mms://wm.example/live", "mms://wm.example/live"}}},
        {"stations.opml",
         "<?xml version=\"1.0\"?><opml version=\"2.0\"><head><title>Mine</title></head><body>"
         "<outline text=\"Jazz\"><outline type=\"audio\" text=\"Night &amp; Day\" "
         "URL=\"http://night.example/listen.pls\"/><outline type=\"link\" text=\"Dup\" "
         "URL=\"http://night.example/listen.pls\"/></outline>"
         "<outline text=\"News\" url=\"https://news.example/stream\"/></body></opml>",
         {{"Night & Day", "http://night.example/listen.pls"},
          {"News", "https://news.example/stream"}}},
        {"tracks.xspf",
         "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
         "<trackList><track><title>First</title><location>http://first.example/</location>"
         "</track><track><location>http://second.example/</location></track></trackList>"
         "</playlist>",
         {{"First", "http://first.example/"},
          {"http://second.example/", "http://second.example/"}}},
    };
    for (const Case& c : cases) {
        auto imported = StationList::importText(c.name, c.text);
        // Comparing whole vectors checks order and count as well as content.
        EXPECT_EQ(stationsOf(imported), c.expected) << c.name;
        EXPECT_EQ(imported.error, "") << c.name;
    }

    // Well-formed but without a station: this is reported as an error, so that the user is not
    // given an empty collection.
    auto empty = StationList::importText("nothing.pls", "[playlist]\nNumberOfEntries=0\n");
    EXPECT_TRUE(empty.stations.empty());
    EXPECT_NE(empty.error, "");
    // The text breaks off inside an attribute.
    auto broken = StationList::importText("broken.opml", "<opml><body><outline text=");
    EXPECT_NE(broken.error, "");
}

TEST(StationListTest, FileBecomesACollectionAndExportsAsM3U8) {
    test::TempDir dir;
    {
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before the import opens it.
        std::ofstream(dir / "Favourites.pls")
            << "[playlist]\nFile1=http://a.example/\nTitle1=A\nFile2=http://b.example/\n"
               "Title2=B\nFile3=http://c.example/\nTitle3=C\nNumberOfEntries=3\n";
    }
    auto imported = StationList::importFile(dir / "Favourites.pls");
    ASSERT_EQ(imported.error, "");
    auto collection = StationList::collectionOf(imported);
    EXPECT_TRUE(collection->isList());
    // The list carries no title of its own, so the collection takes the file's name without its
    // extension.
    EXPECT_EQ(collection->title(), "Favourites");
    // An assertion, because the next lines follow the pointer at index 2.
    ASSERT_EQ(collection->children().size(), 3u);
    EXPECT_EQ(collection->childAtIndex(2)->title(), "C");
    EXPECT_EQ(collection->childAtIndex(2)->URLString(), "http://c.example/");

    // A folder inside the collection, with one title and one leaf that cannot be written as they
    // are.
    auto folder = BookmarkNode::nodeListWithTitle("inner");
    folder->addChild(BookmarkNode::nodeLeafWithTitle("two\nlines", "http://d.example/"));
    folder->addChild(BookmarkNode::nodeLeafWithTitle("no address", ""));
    collection->addChild(folder);
    // The folder is flattened into the list without a line of its own, and the leaf without an
    // address is left out. The newline in the title becomes a space; kept, it would push "lines"
    // onto a line of its own, where a reader expects an address.
    EXPECT_EQ(StationList::toM3U8(*collection),
              "#EXTM3U\n#EXTINF:-1,A\nhttp://a.example/\n#EXTINF:-1,B\nhttp://b.example/\n"
              "#EXTINF:-1,C\nhttp://c.example/\n#EXTINF:-1,two lines\nhttp://d.example/\n");
    const auto out = dir / StationList::exportFileName(*collection);
    EXPECT_EQ(out.filename(), "Favourites.m3u8");
    ASSERT_TRUE(StationList::exportM3U8(*collection, out));
    // What was exported reads back as the same stations.
    auto again = StationList::importFile(out);
    // Three imported stations and the one usable leaf of the folder.
    EXPECT_EQ(again.stations.size(), 4u);
    EXPECT_EQ(again.stations[3].title, "two lines");

    // A file that cannot be read is reported through the error text, like a bad list.
    EXPECT_NE(StationList::importFile(dir / "missing.pls").error, "");
    // A slash is taken out, since it would make the name point into a subfolder when joined to a
    // path.
    EXPECT_EQ(StationList::exportFileName(*BookmarkNode::nodeListWithTitle("a/b")), "ab.m3u8");
    // ".." names the parent folder and not a file, so the default name is used.
    EXPECT_EQ(StationList::exportFileName(*BookmarkNode::nodeListWithTitle("..")),
              "Bookmarks.m3u8");
}

TEST(StationListTest, ListsThatAreNotUTF8AreReadAsWindows1252AndStoredAsUTF8) {
    test::TempDir dir;
    // Literals such as "R\xe4" "dio" are split because a hex escape takes in every hex digit that
    // follows, and the d would become part of it. The bytes 93, 94 and 80 are curly quotes and the
    // euro sign in Windows-1252 but control characters in Latin-1, so that row tells the two
    // apart. The UTF-8 row must come through without being converted again.
    const struct {
        const char* name;
        std::string bytes;
        const char* title;
    } cases[] = {
        {"latin1.pls", "[playlist]\nFile1=http://a.example/\nTitle1=Caf\xe9 R\xe4" "dio\n", "Caf\u00e9 R\u00e4dio"},
        {"cp1252.m3u", "#EXTM3U\n#EXTINF:-1,\x93Hits\x94 \x80 24/7\nhttp://b.example/\n",
         "\u201cHits\u201d \u20ac 24/7"},
        {"utf8.pls", "[playlist]\nFile1=http://c.example/\nTitle1=Caf\u00e9\n", "Caf\u00e9"},
        {"opml.opml",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><opml><body><outline text=\"S\xfc" "d\" "
         "type=\"audio\" URL=\"http://d.example/\"/></body></opml>",
         "S\u00fcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Binary mode, so that the bytes reach the file exactly as written in the table.
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        auto imported = StationList::importFile(dir / c.name);
        ASSERT_EQ(imported.error, "");
        ASSERT_EQ(imported.stations.size(), 1u);
        EXPECT_EQ(imported.stations[0].title, c.title);
        // The bookmarks file they go into is a property list every reader takes.
        const auto file = dir / (std::string(c.name) + ".plist");
        // A title stored with raw non-UTF-8 bytes would make the XML malformed, which the check
        // below would catch.
        ASSERT_TRUE(plist::writeFileAtomically(
            file, plist::Value(StationList::collectionOf(imported)->toPropertyList())));
        // With --noout xmllint only parses and reports errors, and exits with a status other than
        // 0 if the file is not well-formed. The test needs it installed at this path.
        auto check = Process::run({"/usr/bin/xmllint", "--noout", file.string()});
        ASSERT_TRUE(check);
        EXPECT_EQ(check->status.code, 0) << check->err;
    }
}

} // namespace
} // namespace snq
