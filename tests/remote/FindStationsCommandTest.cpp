// SPDX-License-Identifier: GPL-3.0-or-later
// `sonquill-remote findStations` against the fixture's directory on 127.0.0.1 (the user default
// StationDirectoryURL points there): one "name<TAB>stream<TAB>id" line per station in the
// directory's order, the limit and filters passed on, malformed calls and an unreachable
// directory said with their exit statuses. No instance runs.
#include "remote/FindStationsCommand.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/StationDirectoryServer.h"
#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace snq {
namespace {

using Fixture = test::StationDirectoryServer;

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run run(std::vector<const char*> words) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
    const int status =
        runFindStationsCommand(int(words.size()), words.data(), out.get(), err.get());
    auto text = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;)
            s += char(c);
        return s;
    };
    return {status, text(out.get()), text(err.get())};
}

TEST(FindStationsCommandTest, PrintsTheDirectorysStationsForScripts) {
    Fixture directory("http://127.0.0.1:8000");
    Defaults::shared().setString(prefkey::kStationDirectoryURL, directory.url());
    Defaults::shared().setBool(prefkey::kStationDirectoryEnabled, true);

    auto r = run({"--name", "jazz", "--countrycode", "DE", "--limit", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The server's first three, less the javascript: stream it sent first.
    EXPECT_EQ(r.out, std::string("Jazz Radio Berlin\thttp://127.0.0.1:8000/radio.mp3\t") +
                         Fixture::kBerlin +
                         "\nCool Jazz K\u00f6ln\thttp://127.0.0.1:8000/koeln.mp3\t" +
                         Fixture::kKoeln + "\n");
    EXPECT_NE(directory.http().lastRequestHead("/json/stations/search").find("limit=3&"),
              std::string::npos);

    r = run({"--name", "jazz", "--order", "name", "--codec", "AAC", "--https", "false"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\t')), "Hamburg Jazz Lounge");

    for (auto words : std::vector<std::vector<const char*>>{{"--limit", "0"},
                                                            {"--limit", "ten"},
                                                            {"--order", "random"},
                                                            {"--colour", "blue"},
                                                            {"--name"},
                                                            {"jazz"}}) {
        r = run(words);
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }

    // The real command line, as a script runs it.
    const std::string remote = (resources::prefix() / "bin" / "sonquill-remote").string();
    auto answer = Process::run({remote, "findStations", "--name", "paris"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status.code, 0) << answer->err;
    EXPECT_EQ(answer->out, std::string("Jazz FM Paris\thttp://127.0.0.1:8000/paris.mp3\t") +
                               Fixture::kParis + "\n");

    // No directory: exit status 3 and the reason.
    Defaults::shared().setString(prefkey::kStationDirectoryURL,
                                 "http://127.0.0.1:" + std::to_string(test::freePort()));
    r = run({"--name", "jazz"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("127.0.0.1"), std::string::npos) << r.err;
    Defaults::shared().setBool(prefkey::kStationDirectoryEnabled, false);
    r = run({"--name", "jazz"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("turned off"), std::string::npos) << r.err;
}

} // namespace
} // namespace snq
