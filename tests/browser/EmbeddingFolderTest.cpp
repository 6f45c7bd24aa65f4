// SPDX-License-Identifier: GPL-3.0-or-later
// The private folder of an instance's embedding pages: made closed to others below the runtime
// folder, where pages go by default, removed at quit; folders of ended instances go at start.
#include "browser/EmbeddingFolder.h"

#include "browser/HTMLMediaHelper.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace snq {
namespace {

namespace fs = std::filesystem;

int modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(EmbeddingFolderTest, PagesGoToAPrivateInstanceFolderThatQuittingRemoves) {
    test::TempDir runtime;
    // Read once by GLib: set before anything asks for it.
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path base = EmbeddingFolder::baseFolder();
    ASSERT_EQ(base, runtime.path() / "sonquill");

    const fs::path mine = EmbeddingFolder::instanceFolder();
    EXPECT_EQ(mine, base / ("SNQ" + std::to_string(::getpid())));
    EXPECT_EQ(modeOf(base), 0700);
    EXPECT_EQ(modeOf(mine), 0700);

    const fs::path page = HTMLMediaHelper::writeEmbeddingPage("<html></html>");
    EXPECT_EQ(page.parent_path(), mine);
    EXPECT_TRUE(fs::exists(page));
    const fs::path movie = HTMLMediaHelper::makePlaceholderMovie();
    EXPECT_EQ(movie.parent_path(), mine);

    EmbeddingFolder::removeInstanceFolder();
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(base));
}

TEST(EmbeddingFolderTest, FoldersOfEndedInstancesAreRemovedOthersKept) {
    test::TempDir base;
    // A process ID that was used and has ended.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(EmbeddingFolder::isRunning(child));

    const fs::path ended = base / ("SNQ" + std::to_string(child));
    const fs::path running = base / ("SNQ" + std::to_string(::getppid()));
    const fs::path mine = base / ("SNQ" + std::to_string(::getpid()));
    const fs::path other = base / "notes";
    for (const auto& dir : {ended, running, mine, other}) {
        fs::create_directories(dir);
        std::ofstream(dir / "page.snq.html") << "<html></html>";
    }
    EXPECT_EQ(EmbeddingFolder::removeFoldersOfEndedInstances(base.path()), 1);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(running / "page.snq.html"));
    EXPECT_TRUE(fs::exists(mine / "page.snq.html"));
    EXPECT_TRUE(fs::exists(other / "page.snq.html"));
    EXPECT_EQ(EmbeddingFolder::removeFoldersOfEndedInstances(base / "missing"), 0);
}

} // namespace
} // namespace snq
