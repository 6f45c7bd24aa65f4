// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a desktop user meets it, read and driven through the accessibility bus: under
// LANGUAGE=de its menu bar is German; Help ▸ Sonquill Help opens the installed guide in a
// browser window of the program; the application menu's About item shows the version. And the
// command-line programs answer --help and --version with their own text, without a display.
#include "encoding/Presets.h"
#include "fixtures/TempDir.h"
#include "platform/core/Defaults.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "remote/ScriptingCommands.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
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
using Steady = std::chrono::steady_clock;
using AccessiblePtr = std::unique_ptr<AtspiAccessible, decltype(&g_object_unref)>;

// Two tests drive the built programs from outside, as child processes, and judge them by exit
// codes, output and the accessibility tree. Short-lived programs go through run(), which returns
// the code and both streams as a ToolRun. The window program is started by its own test; a thread
// empties its stderr into a mutex-guarded log while waitUntil() polls helpers that walk the tree
// afresh from the process id. atspi_init() has to precede the first walk, and sonquill-remote ends
// the program before the preferences set for it are removed.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// A program of the build tree, with `env` added and no display.
ToolRun run(const std::string& program, std::vector<std::string> arguments,
        std::vector<std::pair<std::string, std::string>> env = {}) {
    Process process;
    Process::Options options;
    options.argv = {(resources::prefix() / "bin" / program).string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    // The tests may themselves run in a desktop session; an inherited display could hide that a
    // program needs one.
    env.emplace_back("DISPLAY", "");
    env.emplace_back("WAYLAND_DISPLAY", "");
    options.env = std::move(env);
    options.out = Process::Stdio::Pipe;
    options.err = Process::Stdio::Pipe;
    std::string error;
    EXPECT_TRUE(process.start(options, &error)) << error;
    ToolRun result;
    // Read before wait(): a child that fills its pipe blocks in write and would not exit.
    result.out = process.readAll(Process::Stream::Out);
    result.err = process.readAll(Process::Stream::Err);
    const auto status = process.wait();
    // A program ended by a signal has no exit code; -1 keeps it from passing for 0 or 2.
    result.code = status.exited ? status.code : -1;
    return result;
}

// The condition is tried before the clock is read, so it runs at least once, even with a zero
// timeout. The time done() itself takes is not cut short: 20 s allows at most about 200 tries,
// fewer when each walks a large tree.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Steady::now() + timeout;
    while (!done()) {
        if (Steady::now() >= deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string nameOf(AtspiAccessible* a) {
    // The caller owns the returned string; null, as after a failed call, becomes an empty name.
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string name = n != nullptr ? n : "";
    g_free(n);
    return name;
}

// The application object of process `pid` on the accessibility bus.
AccessiblePtr applicationOf(pid_t pid) {
    AccessiblePtr desktop(atspi_get_desktop(0), g_object_unref);
    // A failed count is -1, which skips the loop just as 0 does.
    const int apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (int i = 0; i < apps; ++i) {
        AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr),
                          g_object_unref);
        // Matched by process id, not name, so another running instance is not taken for the one
        // under test. An application that left the bus since the count may come back null.
        if (app && atspi_accessible_get_process_id(app.get(), nullptr) == guint(pid))
            return app;
    }
    return AccessiblePtr(nullptr, g_object_unref);
}

// Every accessible below `a` (web pages' own trees passed over) for which `take` is true.
void collect(AtspiAccessible* a, const std::function<bool(AtspiAccessible*, AtspiRole)>& take,
             std::vector<AccessiblePtr>& found, int depth = 0) {
    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
    // `a` itself is offered too, and before the stop test below: a web document can be found
    // although its children are not visited. The caller keeps its own reference, so the list takes
    // another.
    if (take(a, role))
        found.emplace_back(
            AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(a)), g_object_unref));
    // The start has depth 0, so accessibles down to depth 31 are offered and nothing deeper is;
    // this also bounds the recursion.
    if (depth > 30 || role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_EMBEDDED)
        return;
    const int children = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < children; ++i) {
        AccessiblePtr child(atspi_accessible_get_child_at_index(a, i, nullptr), g_object_unref);
        if (child)
            collect(child.get(), take, found, depth + 1);
    }
}

std::vector<std::string> names(pid_t pid, AtspiRole wanted) {
    std::vector<std::string> out;
    // An application not yet on the bus gives the same empty list as one without such a role, so a
    // polling caller just tries again.
    AccessiblePtr app = applicationOf(pid);
    if (!app)
        return out;
    std::vector<AccessiblePtr> found;
    collect(
        app.get(), [&](AtspiAccessible*, AtspiRole role) { return role == wanted; }, found);
    for (auto& a : found)
        out.push_back(nameOf(a.get()));
    return out;
}

// The names of the first menu bar's menus.
std::vector<std::string> menuBarTitles(pid_t pid) {
    std::vector<std::string> out;
    AccessiblePtr app = applicationOf(pid);
    if (!app)
        return out;
    std::vector<AccessiblePtr> bars;
    collect(
        app.get(), [](AtspiAccessible*, AtspiRole role) { return role == ATSPI_ROLE_MENU_BAR; },
        bars);
    if (bars.empty())
        return out;
    // Only the bar's direct children are read; a search by role would bring in submenus as well.
    const int menus = atspi_accessible_get_child_count(bars[0].get(), nullptr);
    for (int i = 0; i < menus; ++i) {
        AccessiblePtr menu(atspi_accessible_get_child_at_index(bars[0].get(), i, nullptr),
                           g_object_unref);
        if (menu)
            out.push_back(nameOf(menu.get()));
    }
    return out;
}

// Chooses the menu item named `name`, as a screen reader's user would.
bool chooseMenuItem(pid_t pid, const std::string& name) {
    AccessiblePtr app = applicationOf(pid);
    if (!app)
        return false;
    std::vector<AccessiblePtr> items;
    collect(
        app.get(),
        [&](AtspiAccessible* a, AtspiRole role) {
            // The name must match in full and in the language the program runs in, unlike the
            // partial match of contains(). The first match in tree order is used.
            return role == ATSPI_ROLE_MENU_ITEM && nameOf(a) == name;
        },
        items);
    if (items.empty())
        return false;
    AtspiAction* action = atspi_accessible_get_action_iface(items[0].get());
    if (action == nullptr)
        return false;
    // Action 0 is the item's first action. True says that the action was invoked, not that a
    // window has opened, so callers poll for the result afterwards.
    const bool done = atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
    return done;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const auto& item : list)
        if (item.find(text) != std::string::npos)
            return true;
    return false;
}

// For failure messages; the brackets keep empty names visible: "Datei" and "" give "[Datei] [] ".
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list)
        out += "[" + item + "] ";
    return out;
}

TEST(DesktopIntegrationTest, TheProgramSpeaksGermanShowsItsGuideAndItsVersion) {
    Defaults& defaults = Defaults::shared();
    defaults.setString("HomePage", "");
    defaults.setBool("AutoVersionCheck", false);

    // Started the way the desktop opens a station list with it (the launcher's %U).
    test::TempDir folder;
    const auto list = folder / "station.pls";
    // The temporary stream closes at the end of the statement, so the list is complete on disk
    // before the program starts. No station has to answer: the test looks only for the address in
    // the log.
    std::ofstream(list) << "[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:9/live.mp3\n"
                           "Title1=Nowhere\nVersion=2\n";
    Process program;
    Process::Options options;
    options.argv = {(resources::prefix() / "bin" / "sonquill").string(), list.string()};
    // gettext ignores LANGUAGE in the plain C locale, hence C.UTF-8; an inherited LC_ALL would
    // outrank LANG.
    options.env = {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}, {"LC_ALL", ""}};
    options.err = Process::Stdio::Pipe;
    std::string error;
    ASSERT_TRUE(program.start(options, &error)) << error;
    std::string started;
    // Chunks are joined before searching because the word may be split between two reads, as
    // "star" and "ted". An empty chunk ends the loop and leaves the verdict to the assertion,
    // which still comes before the thread exists.
    while (started.find("started") == std::string::npos) {
        std::string chunk = program.readChunk(Process::Stream::Err);
        if (chunk.empty())
            break;
        started += chunk;
    }
    ASSERT_NE(started.find("started"), std::string::npos) << started;
    // The program's log goes on while it runs; it must never block on a full pipe. Read until
    // the program ends, however the test ends.
    std::mutex logMutex;
    // What was read above is gone from the pipe, so the log begins with it; the station's address
    // may already be in there.
    std::string log = started;
    // read() gives 0 once the writing end is closed, or -1 on error; either ends the thread.
    std::thread drain([&, fd = program.stderrFd()] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(logMutex);
            log.append(buffer, std::size_t(n));
        }
    });
    // Declared after the program and the thread, so it is destroyed before them, also when an
    // ASSERT returns early. Destroying a joinable thread would terminate the test process. The
    // stop comes before the join because the thread ends only when the pipe does.
    struct Ending {
        Process& program;
        std::thread& drain;
        ~Ending() {
            if (program.isRunning())
                program.stop();
            drain.join();
        }
    } ending{program, drain};
    auto logText = [&] {
        // Returns a copy made under the lock, since an append may move the text while it is being
        // searched.
        std::lock_guard lock(logMutex);
        return log;
    };

    // The list's station is what the first window plays.
    EXPECT_TRUE(waitUntil(
        [&] { return logText().find("http://127.0.0.1:9/live.mp3") != std::string::npos; }, 20s))
        << logText();
    EXPECT_EQ(logText().find("file://"), std::string::npos) << logText();

    atspi_init();
    std::vector<std::string> menus;
    // The menu bar can reach the bus later than the log says "started". Eight is the number of
    // titles checked below, and the assignment keeps the last reading for the failure message.
    EXPECT_TRUE(waitUntil([&] { return (menus = menuBarTitles(program.pid())).size() >= 8; }, 20s))
        << joined(menus);
    for (const char* title :
         {"Datei", "Ansicht", "Aufnahme", "Zeitplan", "Verlauf", "Lesezeichen", "Fenster", "Hilfe"})
        EXPECT_TRUE(contains(menus, title)) << title << " missing: " << joined(menus);

    // Help ▸ Sonquill Help: a browser window with the installed guide (a file, no network).
    ASSERT_TRUE(chooseMenuItem(program.pid(), "Sonquill-Hilfe"))
        << joined(names(program.pid(), ATSPI_ROLE_MENU_ITEM));
    std::vector<std::string> frames;
    EXPECT_TRUE(waitUntil(
        [&] {
            // The window is sought by its English title although the menu item was chosen by its
            // German name.
            frames = names(program.pid(), ATSPI_ROLE_FRAME);
            return contains(frames, "Sonquill Help");
        },
        30s))
        << joined(frames);

    // About Sonquill: the version and the credits.
    ASSERT_TRUE(chooseMenuItem(program.pid(), "Über Sonquill"));
    std::vector<std::string> labels;
    EXPECT_TRUE(waitUntil(
        [&] {
            labels = names(program.pid(), ATSPI_ROLE_LABEL);
            // The whole form is required, such as "1.2 (build 34)"; the label may hold more text
            // around it.
            return contains(labels, resources::shortVersionString() + " (build " +
                                        resources::bundleVersion() + ")");
        },
        20s))
        << joined(labels);

    const ToolRun quit = run("sonquill-remote", {"terminateSNQ"});
    EXPECT_EQ(quit.code, 0) << quit.err;
    // The remote's own exit code does not show that the program has ended, so that is awaited
    // separately. Ending then finds nothing to stop and only joins the thread.
    const auto status = program.waitFor(20s);
    EXPECT_TRUE(status && status->exited && status->code == 0) << "the program did not end";
    defaults.removeObjectForKey("HomePage");
    defaults.removeObjectForKey("AutoVersionCheck");
}

TEST(DesktopIntegrationTest, CommandLineProgramsExplainThemselves) {
    const std::string version =
        resources::shortVersionString() + " (build " + resources::bundleVersion() + ")";
    // sonquill answers before the toolkit starts: no display is needed.
    ToolRun r = run("sonquill", {"--version"});
    EXPECT_EQ(r.code, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
    // newline pins the whole first line.
    EXPECT_EQ(r.out.rfind("Sonquill " + version + "\n", 0), 0u) << r.out;
    r = run("sonquill", {"--help"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* option : {"--headless", "--help", "--version", "sonquill-remote"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing:\n" << r.out;
    // In German with LANGUAGE=de.
    r = run("sonquill", {"-h"}, {{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}, {"LC_ALL", ""}});
    EXPECT_EQ(r.out.rfind("Aufruf: sonquill", 0), 0u) << r.out;

    // sonquill-remote: every command with what it does; help COMMAND with its keys.
    r = run("sonquill-remote", {"--help"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The list comes from the command table itself, so a command added there is checked here
    // without a change to the test.
    for (const auto& command : ScriptingCommands::commands()) {
        SCOPED_TRACE(command.name);
        // The line breaks on both sides demand a line of its own, so a longer command that begins
        // with the same name does not count.
        EXPECT_NE(r.out.find(std::string("\n  ") + command.name + "\n"), std::string::npos);
        const ToolRun one = run("sonquill-remote", {"help", command.name});
        EXPECT_EQ(one.code, 0) << one.err;
        EXPECT_EQ(one.out.rfind(std::string("Usage: sonquill-remote ") + command.name, 0), 0u)
            << one.out;
        // The usage line alone would satisfy the check above; the size asks for an explanation
        // after it.
        EXPECT_GT(one.out.size(), 200u) << one.out;
    }
    EXPECT_NE(run("sonquill-remote", {"help", "scheduleRecording"}).out.find("--fromDate DATE"),
              std::string::npos);
    EXPECT_NE(run("sonquill-remote", {"help", "mute"}).out.find("--value true|false"),
              std::string::npos);
    r = run("sonquill-remote", {"help", "noSuchCommand"});
    // A wrong command has its own code, distinct from the -1 that run() gives for a program that
    // did not exit normally.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unknown command \"noSuchCommand\""), std::string::npos) << r.err;

    // sonquill-defaults: every key with its type and range, from the table it checks with.
    r = run("sonquill-defaults", {"--help"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The key stands alone on a line indented by two, its description below by six, as the Encoder
    // entry checked next spells out.
    for (const auto& [key, preset] : Presets::standardPresetList())
        EXPECT_NE(r.out.find("\n  " + key + "\n      "), std::string::npos) << key;
    EXPECT_NE(r.out.find("  Encoder\n      an integer from 0 to 8; initially 0\n"),
              std::string::npos)
        << r.out;
    for (const char* program : {"sonquill-play", "sonquill-script"}) {
        r = run(program, {"--help"});
        EXPECT_EQ(r.code, 0) << program;
        EXPECT_EQ(r.out.rfind(std::string("Usage: ") + program, 0), 0u) << r.out;
    }
    for (const char* program : {"sonquill-remote", "sonquill-defaults"}) {
        r = run(program, {"--version"});
        EXPECT_EQ(r.code, 0) << program;
        // Here the version may stand anywhere in the output; only sonquill's first line is pinned
        // exactly.
        EXPECT_NE(r.out.find(version), std::string::npos) << program << ": " << r.out;
    }
}

} // namespace
} // namespace snq
