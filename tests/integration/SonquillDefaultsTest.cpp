// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-defaults as a user's script runs it: reading, writing and deleting preferences in a
// preferences file of its own, with the keys and types checked and the file replaced whole.
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Resources.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace snq;
namespace fs = std::filesystem;

namespace {

// Runs the sonquill-defaults program as a child process and compares what it reports with what it
// leaves on disk. Each test has its own configuration folder, passed through the environment, so
// the tests share no preferences with each other or with the user. The exit code and output come
// from run, while stored parses the preferences file directly and so checks the tool without
// relying on it. Runs within a test work on the same file, so their order matters.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

class SonquillDefaultsTest : public ::testing::Test {
  protected:
    // Starts the tool, drains both pipes to their end and only then waits for it; waiting first
    // could hang on a child blocked by a full pipe.
    ToolRun run(std::vector<std::string> args) {
        Process tool;
        Process::Options options;
        options.argv = {(resources::prefix() / "bin" / "sonquill-defaults").string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = {{"XDG_CONFIG_HOME", config_.path().string()}, {"SNQ_LOG_QUIET", "1"}};
        options.out = Process::Stdio::Pipe;
        options.err = Process::Stdio::Pipe;
        std::string error;
        // An EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(tool.start(options, &error)) << error;
        ToolRun result;
        result.out = tool.readAll(Process::Stream::Out);
        result.err = tool.readAll(Process::Stream::Err);
        const auto status = tool.wait();
        // A tool ended by a signal has no exit code and is reported as -1, which matches none of
        // the codes expected here.
        result.code = status.exited ? status.code : -1;
        return result;
    }
    // Gives nullopt both when the file cannot be read and when the key is absent. The value is
    // copied out because v points into file, which goes away on return.
    std::optional<plist::Value> stored(const std::string& key) {
        auto file = plist::readFile(prefs());
        const plist::Value* v = file ? file->find(key) : nullptr;
        return v != nullptr ? std::optional<plist::Value>(*v) : std::nullopt;
    }
    fs::path prefs() const { return config_ / "sonquill" / "org.sonquill.Sonquill.plist"; }

    test::TempDir config_;
};

} // namespace

TEST_F(SonquillDefaultsTest, WritesReadsAndDeletesCheckedValues) {
    // Nothing stored yet: the initial values answer.
    auto r = run({"read", "Encoder"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");

    r = run({"write", "Encoder", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The argument "4" must be stored as a number, not as text.
    EXPECT_EQ(stored("Encoder"), plist::Value(4));
    EXPECT_EQ(run({"read", "Encoder"}).out, "4\n");

    r = run({"write", "ForceEmbeddingQuickTimeExtensions", "mov", "qt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"read", "ForceEmbeddingQuickTimeExtensions"}).out, "mov\nqt\n");
    EXPECT_EQ(run({"write", "VorbisCompression", "4.5"}).code, 0);
    EXPECT_EQ(stored("VorbisCompression"), plist::Value(4.5));
    EXPECT_EQ(run({"write", "DeleteAIFF", "no"}).code, 0);
    // The word "no" is stored as a real boolean.
    EXPECT_EQ(stored("DeleteAIFF"), plist::Value(false));

    // The listing marks what is set, in the presets' order.
    r = run({"read"});
    EXPECT_EQ(r.code, 0) << r.err;
    // A star marks a stored value; two spaces mark an initial one, as for SplitOnTheDotMinutes
    // below.
    EXPECT_NE(r.out.find("* Encoder = 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  SplitOnTheDotMinutes = 15\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("* ForceEmbeddingQuickTimeExtensions = ( \"mov\", \"qt\" )\n"),
              std::string::npos)
        << r.out;
    // Sorting by name would put the "F" key ahead of the "i" key, so this order can only come from
    // the presets.
    EXPECT_LT(r.out.find("iTunesAddToPlaylistAndDelete"), r.out.find("ForceEmbeddingMedia"));

    // Deleting goes back to the initial value and keeps the rest.
    EXPECT_EQ(run({"delete", "Encoder"}).code, 0);
    EXPECT_FALSE(stored("Encoder"));
    EXPECT_EQ(run({"read", "Encoder"}).out, "0\n");
    EXPECT_EQ(stored("VorbisCompression"), plist::Value(4.5));
}

TEST_F(SonquillDefaultsTest, BadWritesExitTwoNamingTheTypeAndChangeNothing) {
    ASSERT_EQ(run({"write", "Encoder", "3"}).code, 0);
    struct stat before {};
    // The inode number is the witness: a write renames a new file into place, so even a rewrite
    // with identical contents would change it.
    ASSERT_EQ(::stat(prefs().c_str(), &before), 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message need only occur somewhere in the error output. The range case takes 12 against
    // a limit of 8, so the text must also name the refused number.
    const Case cases[] = {
        {{"write", "Encoder", "ogg"}, "Encoder expects an integer from 0 to 8"},
        {{"write", "Encoder", "12"}, "Encoder expects an integer from 0 to 8 (12 is outside)"},
        {{"write", "DeleteAIFF", "sometimes"}, "DeleteAIFF expects a flag (true or false)"},
        {{"write", "Encodr", "3"}, "Encodr is not a preference of Sonquill"},
        {{"write", "CFBundleVersion", "99"}, "CFBundleVersion is not a preference of Sonquill"},
        {{"write", "HomePage"}, "HomePage expects a string (no value given)"},
        {{"delete", "Encodr"}, "Encodr is not a preference of Sonquill"},
        {{"frobnicate"}, "usage: sonquill-defaults"},
        {{}, "usage: sonquill-defaults"},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since all cases share the same checks.
        SCOPED_TRACE(c.message);
        auto r = run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    struct stat after {};
    ASSERT_EQ(::stat(prefs().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // never rewritten
    EXPECT_EQ(stored("Encoder"), plist::Value(3));

    // Reading an unknown key gives 1, whereas writing or deleting one gives 2 as wrong usage.
    auto missing = run({"read", "NoSuchKey"});
    EXPECT_EQ(missing.code, 1);
}

TEST_F(SonquillDefaultsTest, TheFileIsReplacedWholeAndForeignKeysStay) {
    fs::create_directories(prefs().parent_path());
    // Seeds the file without the tool, using a key the tool does not know, so the write below has
    // to carry over a value it cannot check.
    ASSERT_TRUE(plist::writeFileAtomically(
        prefs(), plist::Value(plist::Dict{{"SomethingOfAnotherVersion", "kept"}})));
    struct stat before {};
    ASSERT_EQ(::stat(prefs().c_str(), &before), 0);
    ASSERT_EQ(run({"write", "HomePage", "http://127.0.0.1:8000/"}).code, 0);
    struct stat after {};
    ASSERT_EQ(::stat(prefs().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed into place
    EXPECT_EQ(stored("SomethingOfAnotherVersion"), plist::Value("kept"));
    EXPECT_EQ(stored("HomePage"), plist::Value("http://127.0.0.1:8000/"));
    // No temporary file left behind; beside the file only its last good copy.
    for (const auto& entry : fs::directory_iterator(prefs().parent_path()))
        if (entry.path().filename() != prefs().filename().string() + ".last-good")
            EXPECT_EQ(entry.path().filename(), prefs().filename()) << "left behind";
    // A key outside the presets is still listed when the file contains it, with the star of a
    // stored value.
    EXPECT_NE(run({"read"}).out.find("* SomethingOfAnotherVersion = kept\n"), std::string::npos);
}

TEST_F(SonquillDefaultsTest, AFileThatCannotBeWrittenIsReportedAsAFailure) {
    // The preferences folder's place is taken by a file: nothing can be written there.
    std::ofstream(config_ / "sonquill") << "in the way";
    auto r = run({"write", "Encoder", "4"});
    // A failed write gives 1, which lets a script tell it from the 2 of a bad argument.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
}

TEST_F(SonquillDefaultsTest, ReadingADamagedFileMovesNothingAndAWriteKeepsTheLastGoodSettings) {
    ASSERT_EQ(run({"write", "LameBitrate", "256"}).code, 0);
    // The second write matters: the last good copy must hold both keys, so it has to be brought up
    // to date after each write and not lag one behind.
    ASSERT_EQ(run({"write", "LamePath", "/opt/lame"}).code, 0);
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Encoder</key>";
    // Writes past the tool, so the last good copy stays as it was. The text breaks off before
    // Encoder's value and cannot be parsed.
    std::ofstream(prefs(), std::ios::trunc) << damaged;

    // Reading answers from the last good settings and leaves the file where it is.
    for (int i = 0; i < 2; ++i) {
        // The damaged text contains no LameBitrate, so 256 can only come from the last good copy.
        // The second pass shows that the first read changed nothing.
        auto r = run({"read", "LameBitrate"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "256\n");
        std::ifstream in(prefs());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
        for (const auto& entry : fs::directory_iterator(prefs().parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos)
                << entry.path();
    }
    // A write sets the damaged file aside and starts from the last good settings.
    ASSERT_EQ(run({"write", "Encoder", "3"}).code, 0);
    EXPECT_EQ(stored("Encoder"), plist::Value(3));
    EXPECT_EQ(stored("LameBitrate"), plist::Value(256));
    EXPECT_EQ(stored("LamePath"), plist::Value(std::string("/opt/lame")));
    int aside = 0;
    // Adds 1 for each name containing the marker. The reads above left none, so the single one
    // found was made by the write.
    for (const auto& entry : fs::directory_iterator(prefs().parent_path()))
        aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
    EXPECT_EQ(aside, 1);
}
