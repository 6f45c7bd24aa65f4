// SPDX-License-Identifier: GPL-3.0-or-later
// Tracks by song in the real program: `sonquill` itself (its player loaded from the player
// module on the first play) is told through sonquill-remote to play a local Icecast station and
// record it, splitting on title changes. The station plays two tones with a pause between them
// and announces the second title late, through Icecast's admin metadata call. The titles the
// module's player hears must reach the program's title listeners: the recording is cut in the
// pause into two files named and tagged by the titles, and the status bar, read through the
// accessibility bus, shows the track's title and when the pending cut is due.
//
// Short on purpose: tones of 8 s and 5 s, a search window of 2.5 s and a merge time of 2 s.
#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "platform/core/UniqueFd.h"
#include "app/TitleSplitController.h"
#include "fixtures/IcecastServer.h"
#include "fixtures/ProgramLaunch.h"
#include "fixtures/RecordingChecks.h"
#include "fixtures/TempDir.h"
#include "fixtures/ToneChecks.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace snq {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Stream seconds: 440 Hz until 8.0, a pause of 0.4 s, 660 Hz from 8.4 on; the second title is
// set 1.5 s after the pause begins.
constexpr double kPause = 8.0;
constexpr double kPauseLength = 0.4;
constexpr double kTitleDelay = 1.5;
const char* const kSource = "aevalsrc=exprs='0.5*(lt(t,8)*sin(2*PI*440*t)+between(t,8.4,14)*"
                            "sin(2*PI*660*t))':s=44100";

std::string remote(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (resources::prefix() / "bin" / "sonquill-remote").string());
    const auto result = Process::run(arguments, std::string());
    EXPECT_TRUE(result && result->status.exited && result->status.code == 0)
        << arguments[1] << ": " << (result ? result->err : "not started");
    return result ? result->out : std::string();
}

// The program's log, read on a thread of its own from a copy of its error stream's descriptor
// (the program must never block on a full pipe); until the program closes the stream.
class LogReader {
  public:
    explicit LogReader(int fd, std::string start) : fd_(::dup(fd)), log_(std::move(start)) {
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::lock_guard lock(mutex_);
                log_.append(buffer, std::size_t(n));
            }
        });
    }
    ~LogReader() {
        if (thread_.joinable())
            thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    UniqueFd fd_;
    std::mutex mutex_;
    std::string log_;
    std::thread thread_;
};

// The text of the first field named `name` in the accessibility tree of the program `pid`, as a
// screen reader reads it; the menus and the pages' own trees are passed over.
std::optional<std::string> accessibleText(pid_t pid, const char* name) {
    using Ptr = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;
    auto text = [](AtspiAccessible* a) -> std::optional<std::string> {
        AtspiText* iface = atspi_accessible_get_text_iface(a);
        if (iface == nullptr)
            return std::nullopt;
        gchar* t = atspi_text_get_text(iface, 0, -1, nullptr);
        std::string out = t != nullptr ? t : "";
        g_free(t);
        g_object_unref(iface);
        return out;
    };
    std::function<std::optional<std::string>(AtspiAccessible*, int)> find =
        [&](AtspiAccessible* a, int depth) -> std::optional<std::string> {
        gchar* n = atspi_accessible_get_name(a, nullptr);
        const bool match = n != nullptr && std::strcmp(n, name) == 0;
        g_free(n);
        if (match)
            return text(a);
        const AtspiRole role = atspi_accessible_get_role(a, nullptr);
        if (depth > 30 || role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_DOCUMENT_WEB ||
            role == ATSPI_ROLE_EMBEDDED)
            return std::nullopt;
        const int children = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < children; ++i) {
            Ptr child(atspi_accessible_get_child_at_index(a, i, nullptr), g_object_unref);
            if (!child)
                continue;
            if (auto found = find(child.get(), depth + 1))
                return found;
        }
        return std::nullopt;
    };
    Ptr desktop(atspi_get_desktop(0), g_object_unref);
    const int apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int i = 0; i < apps; ++i) {
        Ptr app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr), g_object_unref);
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(pid))
            return find(app.get(), 0);
    }
    return std::nullopt;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

TEST(ProgramTitleSplitTest, TheProgramCutsAStationAtItsTitleChangeIntoFilesNamedByTheTitles) {
    test::TempDir download;
    Defaults& defaults = Defaults::shared();
    defaults.setString("DownloadPath", download.path().string());
    defaults.setInteger("Encoder", 2); // the AIFF files are the results, tagged
    defaults.setBool("iTunesTaggingAIFF", true);
    defaults.setBool("iTunesAddSessionToPlaylist", false);
    defaults.setBool("RealTimeEncoding", false);
    defaults.setInteger("SplitMethod", TitleSplitController::kSplitMethod);
    defaults.setDouble("TitleSplitSearchSeconds", 2.5);
    defaults.setDouble("TitleSplitMergeSeconds", 2.0);
    defaults.setBool("ShowProgressWindow", false);
    defaults.setBool("ShowDesktopNotifications", false);
    defaults.setBool("AutoVersionCheck", false);
    defaults.setString("HomePage", "");
    // A lag learned by an earlier run would move the window.
    if (auto support = findSystemFolderType(kApplicationSupportFolderType, kUserDomain))
        fs::remove(*support / "sonquill" / "TitleLag.plist");

    test::IcecastServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    Process program;
    std::string started = test::startSonquill(program, &error);
    ASSERT_TRUE(program.started()) << error;
    ASSERT_NE(started.find("started"), std::string::npos) << started;
    LogReader log(program.stderrFd(), std::move(started));

    test::IcecastServer::Source source;
    source.lavfi = kSource;
    source.mount = test::IcecastServer::kFineMetadataMount;
    const auto launched = Steady::now();
    ASSERT_TRUE(server.startSource(source, &error)) << error;
    const auto streamStart = std::max(launched, Steady::now() - 100ms);
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Tone A - 440"));

    remote({"connectToURL", "--toURL", server.url(source.mount)});
    ASSERT_TRUE(waitUntil([] { return remote({"isPlaying"}) == "true\n"; }, 60s)) << log.text();
    remote({"startRecording"});
    EXPECT_EQ(remote({"isRecording"}), "true\n");
    const auto titleAt = streamStart + std::chrono::duration_cast<Steady::duration>(
                                           std::chrono::duration<double>(kPause + kTitleDelay));
    ASSERT_LT(Steady::now(), titleAt - 2s) << "the recording began too late for the merge time";
    // The status bar, read as a screen reader reads it: the track's title.
    atspi_init();
    EXPECT_TRUE(waitUntil(
        [&] { return accessibleText(program.pid(), "Track title") == "Tone A - 440"; }, 3s))
        << accessibleText(program.pid(), "Track title").value_or("(no such field)");
    std::this_thread::sleep_until(titleAt);
    ASSERT_TRUE(server.setStreamTitle(source.mount, "Tone B - 660"));

    // The cut is made once the writer has the search window: the second file is being written.
    // Until then the bar says when it is due.
    std::string nextSplit;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (nextSplit.empty())
                nextSplit = accessibleText(program.pid(), "Next split").value_or("");
            return log.text().find("title split at frame") != std::string::npos;
        },
        60s))
        << log.text();
    EXPECT_TRUE(nextSplit.starts_with("Next split in 0:0")) << nextSplit;
    std::this_thread::sleep_for(1s);
    remote({"stopRecording"});
    const std::vector<std::string> names = {"001 - Tone A - 440.aiff", "002 - Tone B - 660.aiff"};
    std::vector<fs::path> files;
    const bool handedOver = waitUntil(
        [&] {
            files = test::filesBelow(download.path(), ".aiff");
            return files.size() == 2 && files[0].filename() == names[0] &&
                   files[1].filename() == names[1] && remote({"isRecording"}) == "false\n" &&
                   test::tagsOf(files[0]).count("title") && test::tagsOf(files[1]).count("title");
        },
        60s);
    remote({"terminateSNQ"});
    const auto status = program.waitFor(60s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << "the program did not end";
    ASSERT_TRUE(handedOver) << files.size() << " files; log:\n" << log.text();

    const double tones[] = {440, 660};
    std::vector<std::vector<float>> sound;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        sound.push_back(test::leftChannel(files[i]));
        std::size_t audible = 0;
        EXPECT_EQ(test::stretchesNotOf(sound.back(), tones[i], {tones[1 - i]}, &audible),
                  std::vector<std::size_t>{});
        EXPECT_GT(audible, 20u);
        const auto tags = test::tagsOf(files[i]);
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", i == 0 ? "Tone A" : "Tone B");
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", i == 0 ? "440" : "660");
        EXPECT_EQ(tags.count("album") ? tags.at("album") : "", source.name);
    }
    // Cut in the pause: it is split between the two files.
    const std::size_t before = test::silentRun(sound[0], true);
    const std::size_t after = test::silentRun(sound[1], false);
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
    EXPECT_NEAR(double(before + after) / 44100.0, kPauseLength, 0.06);

    for (const char* key :
         {"DownloadPath", "Encoder", "iTunesTaggingAIFF", "iTunesAddSessionToPlaylist",
          "RealTimeEncoding", "SplitMethod", "TitleSplitSearchSeconds", "TitleSplitMergeSeconds",
          "ShowProgressWindow", "ShowDesktopNotifications", "AutoVersionCheck", "HomePage"})
        defaults.removeObjectForKey(key);
}

} // namespace
} // namespace snq
