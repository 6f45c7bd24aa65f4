// SPDX-License-Identifier: GPL-3.0-or-later
// The instance registry and the scripting commands on a real session bus, driven through the
// real sonquill-remote as a user's script would drive them. Each instance is a process of its
// own (RemoteInstanceMain): a real SNQApplication whose delegate reports every call it gets on
// standard output and moves the process's flags as the application would.
#include "remote/SNQApplication.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "capture/capture_flags.h"
#include "remote/ScriptingCommands.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace snq {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// The zone the instances run in: far from GMT, so that a zone mix-up shows.
const Env kInstanceEnv = {{"TZ", "America/New_York"}};

// The installed program below the resource prefix, so the tests go through the same command a
// user's script would call.
std::filesystem::path remoteProgram() {
    return resources::prefix() / "bin" / "sonquill-remote";
}

// Expected in the same directory as the test executable.
std::filesystem::path instanceProgram() {
    return resources::executablePath().parent_path() / "RemoteInstanceMain";
}

struct RemoteResult {
    // -1 stands for a program that could not be started or did not exit by itself; a real exit
    // status replaces it.
    int status = -1;
    std::string out;
    std::string err;
};

// One call of sonquill-remote.
RemoteResult remote(std::vector<std::string> arguments, const Env& env = {}) {
    Process process;
    Process::Options options;
    options.argv = {remoteProgram().string()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.env = env;
    options.in = Process::Stdio::Null;
    options.out = Process::Stdio::Pipe;
    options.err = Process::Stdio::Pipe;
    RemoteResult result;
    // The reason is in result.err and the status stays -1, so the caller's check of the status
    // fails and can print why.
    if (!process.start(options, &result.err))
        return result;
    // Both pipes are small; sonquill-remote writes little, so reading one after the other is safe.
    result.out = process.readAll(Process::Stream::Out);
    result.err = process.readAll(Process::Stream::Err);
    // Waits after both pipes have been read to their end, because a program blocked on a full pipe
    // would not exit.
    auto status = process.wait();
    result.status = status.exited ? status.code : -1;
    return result;
}

// A newline at the end adds no empty last line and empty text gives an empty list, so the size of
// the result is the number of IDs printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// One instance process and the lines it writes.
class Instance {
  public:
    // Starts the process and blocks until its "ready" line, so a constructed instance has finished
    // its attempt to register. On failure id_ stays empty, which the tests check, since a
    // constructor cannot end the test itself.
    explicit Instance(const Env& env = kInstanceEnv) {
        Process::Options options;
        options.argv = {instanceProgram().string()};
        options.env = env;
        options.in = Process::Stdio::Pipe;
        options.out = Process::Stdio::Pipe;
        std::string error;
        if (!process_.start(options, &error))
            ADD_FAILURE() << "cannot start the instance: " << error;
        auto ready =
            waitForLine([](const std::string& line) { return line.rfind("ready ", 0) == 0; });
        // In "ready SNQ4711 registered" the ID begins at 6 and the next blank is at 13, so 7
        // characters are taken. A ready line without " registered" counts as a failure.
        if (ready && ready->find(" registered") != std::string::npos)
            id_ = ready->substr(6, ready->find(' ', 6) - 6);
        else
            ADD_FAILURE() << "the instance did not register";
    }
    ~Instance() {
        // The start may have failed in the constructor, and then there is nothing to stop.
        if (process_.started())
            process_.stop();
    }

    const std::string& id() const { return id_; }
    pid_t pid() { return process_.pid(); }
    Process& process() { return process_; }

    // Sends a line to the instance's own input and waits for its acknowledgement.
    void command(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_TRUE(process_.writeAll(text.data(), text.size()));
        ASSERT_TRUE(waitForLine([&](const std::string& l) { return l == "ok " + line; }));
    }

    // The next line that matches, reading further output for at most `timeout`. Lines passed
    // over on the way are kept in skipped().
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout = 5s) {
        // One deadline for the whole wait: output that does not match uses up time instead of
        // starting the timeout again.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Lines already received are looked at before the clock, and a match returns at once
            // and leaves later lines queued for the next call. A line that does not match moves to
            // skipped_ and is not offered again.
            while (!queue_.empty()) {
                std::string line = queue_.front();
                queue_.erase(queue_.begin());
                if (match(line))
                    return line;
                skipped_.push_back(line);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd fd{process_.stdoutFd(), POLLIN, 0};
            // Covers both a timeout, where poll returns 0, and an error, where it returns -1.
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::string chunk = process_.readChunk(Process::Stream::Out);
            if (chunk.empty())
                return std::nullopt; // the instance ended
            // A chunk may end in the middle of a line. The rest stays in buffer_ until its newline
            // arrives: "SNQ1 st" followed by "op\n" becomes the single line "SNQ1 stop".
            buffer_ += chunk;
            for (auto end = buffer_.find('\n'); end != std::string::npos;
                 end = buffer_.find('\n')) {
                queue_.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
            }
        }
    }
    // The next delegate call of this instance ("recordSessionWithDict ...", without the ID).
    std::optional<std::string> nextCall(std::chrono::milliseconds timeout = 5s) {
        // The blank after the ID keeps SNQ12 from matching lines of SNQ123. The ID matters because
        // a further instance can write to the same output.
        auto line =
            waitForLine([&](const std::string& l) { return l.rfind(id_ + " ", 0) == 0; }, timeout);
        // Removes the ID and the blank, so callers compare the bare call.
        if (line)
            line->erase(0, id_.size() + 1);
        return line;
    }
    const std::vector<std::string>& skipped() const { return skipped_; }

  private:
    Process process_;
    std::string id_;
    // Output after the last newline, not yet a whole line.
    std::string buffer_;
    // Whole lines that no wait has looked at yet.
    std::vector<std::string> queue_;
    // Lines a wait has passed over.
    std::vector<std::string> skipped_;
};

// A session bus of the test's own, empty or with its own instances.
class PrivateBus {
  public:
    // Starts a daemon and reads its address from standard output. If the start fails or the daemon
    // ends without output, address_ stays empty and ok() is false.
    PrivateBus() {
        Process::Options options;
        // With --nofork the daemon stays the process started here, so the destructor's stop()
        // reaches it. --print-address=1 writes the address to descriptor 1, the pipe.
        options.argv = {
            resources::findOnPath("dbus-daemon").value_or("/usr/bin/dbus-daemon").string(),
            "--session", "--nofork", "--print-address=1"};
        options.in = Process::Stdio::Null;
        options.out = Process::Stdio::Pipe;
        options.err = Process::Stdio::Null;
        if (!daemon_.start(options))
            return;
        // The address may arrive in pieces, so reading goes on until the newline.
        while (address_.find('\n') == std::string::npos) {
            std::string chunk = daemon_.readChunk(Process::Stream::Out, 1024);
            // The daemon closed its output, so no more of the address will come.
            if (chunk.empty())
                break;
            address_ += chunk;
        }
        // Cuts off the newline, which must not become part of the environment value.
        address_ = address_.substr(0, address_.find('\n'));
    }
    ~PrivateBus() { daemon_.stop(); }
    // Serves both sonquill-remote and the instances. It takes the place of kInstanceEnv, so it has
    // to carry the time zone as well.
    Env env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"TZ", "America/New_York"}}; }
    bool ok() const { return !address_.empty(); }

  private:
    Process daemon_;
    std::string address_;
};

// ---- without any instance ---------------------------------------------------------------------

TEST(SNQApplicationIDTest, IDIsSNQAndTheProcessID) {
    EXPECT_EQ(SNQApplication::_createIDFromPid(4711), "SNQ4711");
    // Accepted is "SNQ" in capitals followed by a decimal number that does not start with zero,
    // and nothing after it. The eleven digits of the last entry are too many.
    const std::pair<const char*, bool> ids[] = {
        {"SNQ4711", true}, {"SNQ1", true},   {"SNQ", false},           {"SNQ0", false},
        {"SNQ012", false}, {"snq12", false}, {"SNQ12.x", false},       {"SNQ-1", false},
        {"SNQ1a", false},  {"", false},      {"SNQ12345678901", false}};
    for (const auto& [id, valid] : ids)
        EXPECT_EQ(SNQApplication::isInstanceID(id), valid) << id;
}

// Ties the desktop file to the command table: each action's Exec line is split as a shell would
// and its command looked up, so renaming a command without changing the desktop file fails here.
TEST(SonquillRemoteTest, DesktopActionsCallRealCommands) {
    auto file = resources::prefix() / "share" / "applications" / "sonquill.desktop";
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, &error))
        << (error ? error->message : file.c_str());
    // Station lists and webcal: links the desktop opens in Sonquill are handed over as URIs.
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    EXPECT_STREQ(exec, "sonquill %U");
    g_free(exec);
    gsize count = 0;
    gchar** actions = g_key_file_get_string_list(keys, "Desktop Entry", "Actions", &count, nullptr);
    ASSERT_NE(actions, nullptr);
    // Copied into strings, so the array from GLib can be freed right away.
    std::vector<std::string> names(actions, actions + count);
    g_strfreev(actions);
    EXPECT_EQ(names, (std::vector<std::string>{"record", "stop", "split", "new-instance"}));
    for (const auto& action : names) {
        // The desktop entry format keeps each action in a group of this name.
        std::string group = "Desktop Action " + action;
        gchar* command = g_key_file_get_string(keys, group.c_str(), "Exec", nullptr);
        ASSERT_NE(command, nullptr) << action;
        gchar* name = g_key_file_get_locale_string(keys, group.c_str(), "Name", nullptr, nullptr);
        EXPECT_NE(name, nullptr) << action;
        g_free(name);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command, &argc, &argv, nullptr)) << command;
        // The program and at least the command, since argv[1] is read below.
        ASSERT_GE(argc, 2) << command;
        EXPECT_STREQ(argv[0], "sonquill-remote");
        EXPECT_NE(ScriptingCommands::findCommand(argv[1]), nullptr) << command;
        g_strfreev(argv);
        g_free(command);
    }
    g_key_file_free(keys);
}

TEST(SonquillRemoteTest, NoInstanceRunningIsStatusOne) {
    // A bus of its own, so an instance running in the user's session cannot answer.
    PrivateBus empty;
    ASSERT_TRUE(empty.ok());
    auto result = remote({"isMute"}, empty.env());
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.out.empty());

    // No bus at all: no instance can be running either.
    result = remote({"snqIDs"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    // An unreachable bus gives the same status as a bus without instances.
    EXPECT_EQ(result.status, 1) << result.err;
}

// The bus address given here leads nowhere. The test above shows that a well-formed call then ends
// with status 1, so a 2 means the call was refused before the bus was tried.
TEST(SonquillRemoteTest, MalformedCallsAreStatusTwoWithUsage) {
    // Refused before anything is sent: no bus is needed for these.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"startRecording:"},
        {"fly"},
        {"mute", "--value"},
        {"mute", "--value", "maybe"},
        {"isMute", "snqid", "SNQ1"},
        {"isMute", "--colour", "red"},
        {"computeDateTime", "--offset", "1h"},
        {"isMute", "--snqid", "SNQ1", "--snqid", "SNQ2"},
    };
    for (const auto& call : calls) {
        auto result = remote(call, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
        EXPECT_EQ(result.status, 2) << (call.empty() ? "" : call[0]);
        // Each refusal also prints the usage text on standard error.
        EXPECT_NE(result.err.find("usage: sonquill-remote COMMAND"), std::string::npos);
    }
}

TEST(SNQApplicationBusTest, RegistrationFailureLeavesTheInstanceWorkingLocally) {
    // Another connection takes this process's instance name first.
    GError* error = nullptr;
    // The address is needed to open a separate connection; the shared one from g_bus_get_sync
    // would not count as another owner of the name.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr);
    GDBusConnection* squatter = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(squatter, nullptr);
    // The application below runs in this process, so the name to occupy is made from this
    // process's ID.
    std::string name = std::string(SNQApplication::kBusNamePrefix) +
                       SNQApplication::_createIDFromPid(static_cast<std::int32_t>(::getpid()));
    GVariant* reply = g_dbus_connection_call_sync(
        squatter, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);

    // Notes the calls in the order they arrive. The methods with empty bodies are there because
    // the class must be concrete.
    struct Target final : SNQApplication::Delegate {
        std::vector<std::string> calls;
        bool recordSessionWithDict(const plist::Dict& d) override {
            // Relies on the key being present and holding a string, as the call in this test
            // provides.
            calls.push_back("record " + *d.at("broadcastername").get<std::string>());
            return true;
        }
        void stop() override { calls.push_back("stop"); }
        void splitNow() override {}
        void showDownloads() override {}
        void showPreferences() override {}
        void terminate() override {}
        void connectURLAsString(const std::string& url) override { calls.push_back(url); }
        void arrangeInFront() override {}
        void scheduleRecordingWithDict(const plist::Dict&) override {}
        void newKWETask() override {}
    } target;
    {
        // The block ends the application before the squatter lets go of the name, so the name is
        // taken for the application's whole life.
        SNQApplication application(target);
        EXPECT_FALSE(application.isRegistered());
        // The ID comes from the process ID and does not depend on registration.
        EXPECT_EQ(application.snqID(), SNQApplication::_createIDFromPid(::getpid()));

        // The flags are global to the process, so an earlier test may have left this one set.
        gIsReserved = 0;
        EXPECT_TRUE(application.reserveForScheduling());
        // The second request finds the reservation made by the first.
        EXPECT_FALSE(application.reserveForScheduling());
        application.setMute(true);
        EXPECT_TRUE(application.isMute());
        // The name reaches the delegate without its colon, as "Radio 1".
        EXPECT_TRUE(application.startRecordingWithDict({{"broadcastername", "Radio: 1"}}));
        application.stopRecording();
        // Refused before the delegate is called, which is why the list below has no entry for it.
        EXPECT_FALSE(application.connectURLAsString("file:///etc/passwd"));
        EXPECT_TRUE(application.connectURLAsString("http://127.0.0.1/radio"));
        EXPECT_EQ(target.calls,
                  (std::vector<std::string>{"record Radio 1", "stop", "http://127.0.0.1/radio"}));
        // Puts the global flags back for tests that run later in this process.
        gIsReserved = 0;
        gIsMute = 0;
    }
    g_object_unref(squatter);
}

// ---- two instances side by side ---------------------------------------------------------------

class TwoInstancesTest : public ::testing::Test {
  protected:
    // The two processes serve the whole suite, so flags and unread output would carry over from
    // one test to the next if SetUp did not reset them.
    static void SetUpTestSuite() {
        // The first one owns the front name; the second one queues behind it.
        front_ = std::make_unique<Instance>();
        // The Instance constructor returns after registration, so the front name is already taken
        // when this one starts. Swapping the two lines would swap their roles.
        second_ = std::make_unique<Instance>();
    }
    static void TearDownTestSuite() {
        // The second goes first; ending the front instance before it would pass the front name on
        // to the second.
        second_.reset();
        front_.reset();
    }
    void SetUp() override {
        // An empty ID means the constructor failed, and commands to such an instance would just
        // run into timeouts.
        ASSERT_FALSE(front_->id().empty());
        ASSERT_FALSE(second_->id().empty());
        // Besides resetting the state, waiting for the acknowledgement passes over calls that an
        // earlier test left unread.
        front_->command("reset");
        second_->command("reset");
    }

    static Instance& front() { return *front_; }
    static Instance& second() { return *second_; }

    // The answer of a command, which must succeed.
    static std::string ask(std::vector<std::string> call, const Env& env = kInstanceEnv) {
        auto result = remote(std::move(call), env);
        // Not an ASSERT, which needs a function without a return value, so the output is returned
        // even after a failure.
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

  private:
    static inline std::unique_ptr<Instance> front_;
    static inline std::unique_ptr<Instance> second_;
};

TEST_F(TwoInstancesTest, SnqIDsListsBoth) {
    std::vector<std::string> expected = {front().id(), second().id()};
    // Compares the process IDs as numbers: SNQ999 comes before SNQ1000, which a comparison as text
    // would turn around.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::stol(a.substr(3)) < std::stol(b.substr(3));
    });
    EXPECT_EQ(lines(ask({"snqIDs"})), expected);
    // The list covers the bus, so it is the same whichever instance is asked.
    EXPECT_EQ(lines(ask({"snqIDs", "--snqid", second().id()})), expected);
}

TEST_F(TwoInstancesTest, BooleanQueriesFollowTheFlags) {
    const std::pair<const char*, const char*> queries[] = {{"isPlaying", "gIsPlaying"},
                                                           {"isRecording", "gIsRecording"},
                                                           {"isMute", "gIsMute"},
                                                           {"isScheduled", "gIsScheduled"}};
    for (Instance* instance : {&front(), &second()}) {
        // The front instance answers for itself; the second one through it.
        std::vector<std::string> target = {"--snqid", instance->id()};
        // The instance that must stay unaffected while the flag of this one changes.
        Instance* other = instance == &front() ? &second() : &front();
        for (const auto& [query, flag] : queries) {
            std::vector<std::string> call = {query};
            call.insert(call.end(), target.begin(), target.end());
            EXPECT_EQ(ask(call), "false\n") << query << " " << instance->id();
            instance->command(std::string("set ") + flag + " 1");
            EXPECT_EQ(ask(call), "true\n") << query << " " << instance->id();
            std::vector<std::string> otherCall = {query, "--snqid", other->id()};
            // The flag was set in one process, so a "true" here would mean the query had reached
            // the wrong one.
            EXPECT_EQ(ask(otherCall), "false\n") << query << " " << other->id();
            instance->command(std::string("set ") + flag + " 0");
            EXPECT_EQ(ask(call), "false\n") << query << " " << instance->id();
        }
    }
    // Commands change them too.
    ask({"mute", "--value", "true", "--snqid", second().id()});
    // A command changes the flag that the query reads, in the named instance; without an ID the
    // front instance answers, and it is still not muted.
    EXPECT_EQ(ask({"isMute", "--snqid", second().id()}), "true\n");
    EXPECT_EQ(ask({"isMute"}), "false\n");
    ask({"mute", "--value", "false", "--snqid", second().id()});
    EXPECT_EQ(ask({"isMute", "--snqid", second().id()}), "false\n");
}

TEST_F(TwoInstancesTest, CommandNamingTheSecondReachesOnlyTheSecond) {
    ask({"startRecording", "--snqid", second().id(), "--broadcastername", "Radio: One/Two",
         "--showname", "..", "--djname", "Ann"});
    auto call = second().nextCall();
    ASSERT_TRUE(call);
    // The texts are cleaned on the way: "Radio: One/Two" loses its colon and slash, and the show
    // name ".." becomes empty.
    EXPECT_EQ(*call, "recordSessionWithDict broadcastername=Radio OneTwo djname=Ann showname= "
                     "snqid=" +
                         second().id());
    // Recording is now reported by the second instance, while the front one stays idle.
    EXPECT_EQ(ask({"isRecording", "--snqid", second().id()}), "true\n");
    EXPECT_EQ(ask({"isRecording"}), "false\n");

    const std::pair<std::vector<std::string>, std::string> forwarded[] = {
        {{"stopRecording"}, "stop"},
        {{"splitNow"}, "splitNow"},
        {{"showDownloads"}, "showDownloads"},
        {{"showPreferences"}, "showPreferences"},
        {{"connectToURL", "--toURL", "http://127.0.0.1:8000/radio.mp3"},
         "connectURLAsString http://127.0.0.1:8000/radio.mp3"},
        // Addresses typed without a scheme, as a user would write them.
        {{"connectToURL", "--toURL", "www.example.org"},
         "connectURLAsString http://www.example.org"},
        {{"connectToURL", "--toURL", "127.0.0.1:8080"}, "connectURLAsString http://127.0.0.1:8080"},
        {{"connectToURL", "--toURL", "radio.example.org:8000/live"},
         "connectURLAsString http://radio.example.org:8000/live"},
        // A station of the station directory, by its id.
        {{"connectToURL", "--toURL", "station:9617a958-0601-11e8-ae97-52543be04c81"},
         "connectURLAsString station:9617a958-0601-11e8-ae97-52543be04c81"},
    };
    // Taken by value, because the target ID is appended to the command.
    for (auto [command, expected] : forwarded) {
        command.insert(command.end(), {"--snqid", second().id()});
        ask(command);
        // If no call arrives in time, nextCall() returns an empty optional, which does not equal
        // the expected text.
        EXPECT_EQ(second().nextCall(), expected);
    }

    // Nothing of that reached the front instance: its next call is the one made for it now.
    ask({"splitNow"});
    // This is how the tests show that nothing arrived: calls are read in order, so a stray earlier
    // one would come out here instead of splitNow.
    EXPECT_EQ(front().nextCall(), "splitNow");
}

TEST_F(TwoInstancesTest, StartRecordingAnswersWhetherTheRecordingStarted) {
    // As with a download folder that cannot be written: the command fails, here and there.
    for (Instance* instance : {&front(), &second()}) {
        // Makes the delegate report failure, in the front instance directly and in the second one
        // through the front.
        instance->command("set recordingFails 1");
        auto result =
            remote({"startRecording", "--snqid", instance->id(), "--broadcastername", "Radio"},
                   kInstanceEnv);
        EXPECT_EQ(result.status, 3) << instance->id() << result.err;
        EXPECT_NE(result.err.find("could not be started"), std::string::npos) << result.err;
        // Also takes the line out of the queue, so the check after the second attempt sees a call
        // of its own.
        ASSERT_TRUE(instance->nextCall()); // it was asked
        instance->command("set recordingFails 0");
        result = remote({"startRecording", "--snqid", instance->id()}, kInstanceEnv);
        EXPECT_EQ(result.status, 0) << instance->id() << result.err;
        ASSERT_TRUE(instance->nextCall());
    }
}

TEST_F(TwoInstancesTest, OversizeArgumentsAreRefusedShortly) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    const std::string big(1024 * 1024, 'a'); // a megabyte: far above every bound
    // Covers both ways in: the second instance's own bus name with the instance protocol, and the
    // front name with the scripting interface.
    const std::pair<std::string, const char*> calls[] = {
        {std::string(SNQApplication::kBusNamePrefix) + second().id(), "startRecordingWithDict"},
        {"org.sonquill.Sonquill", "startRecording"},
        {"org.sonquill.Sonquill", "connectToURL"},
    };
    for (const auto& [busName, method] : calls) {
        SCOPED_TRACE(method);
        GVariantBuilder dict;
        g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
        // The http prefix keeps the value well-formed as an address, so its size is what remains
        // to be refused.
        g_variant_builder_add(&dict, "{sv}",
                              std::string(method) == "connectToURL" ? "toURL" : "showname",
                              g_variant_new_string(("http://h/" + big).c_str()));
        const char* interface = std::string(method) == "startRecordingWithDict"
                                    ? SNQApplication::kProtocolInterface
                                    : ScriptingCommands::kInterface;
        GError* error = nullptr;
        // A refused call returns no reply and sets the error, and both are checked. Auto-start is
        // off, so the call cannot launch a service.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, busName.c_str(), SNQApplication::kObjectPath,
                                        interface, method, g_variant_new("(a{sv})", &dict), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
        EXPECT_EQ(reply, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_LT(std::strlen(error->message), 200u); // the value is not sent back
        // Returns a new string with the D-Bus error name, which has to be freed separately from
        // the error itself.
        gchar* remoteName = g_dbus_error_get_remote_error(error);
        EXPECT_STREQ(remoteName, ScriptingCommands::kInvalidArgs);
        g_free(remoteName);
        g_error_free(error);
    }
    // g_bus_get_sync returned a reference of its own, which is given back here.
    g_object_unref(bus);
    // Nothing reached either instance.
    for (Instance* instance : {&front(), &second()}) {
        ask({"splitNow", "--snqid", instance->id()});
        EXPECT_EQ(instance->nextCall(), "splitNow") << instance->id();
    }
}

TEST_F(TwoInstancesTest, OwnNullOrUnknownIDIsCarriedOutByTheFrontInstance) {
    // The front instance's own ID, an empty one, a well-formed ID that no test instance has, a
    // malformed one, a bus name that does exist, and a wildcard. None may select another target.
    const std::vector<std::string> ids = {front().id(),           "", "SNQ999999999", "SNQ1x",
                                          "org.freedesktop.DBus", "*"};
    for (const auto& id : ids) {
        ask({"splitNow", "--snqid", id});
        // Reading the call each time keeps the cases apart; otherwise a missing call could be
        // covered by the one before it.
        EXPECT_EQ(front().nextCall(), "splitNow") << id;
    }
    // The second instance saw none of them: its next call is the one made for it now.
    ask({"showDownloads", "--snqid", second().id()});
    EXPECT_EQ(second().nextCall(), "showDownloads");
}

TEST_F(TwoInstancesTest, ReservationIsATestAndSet) {
    // Each instance is reserved once, independently of the other.
    for (Instance* instance : {&front(), &second()}) {
        std::vector<std::string> call = {"reserveForScheduling", "--snqid", instance->id()};
        EXPECT_EQ(ask(call), "true\n") << instance->id();
        // The same call again: the first one took the reservation, so this one must be told no.
        EXPECT_EQ(ask(call), "false\n") << instance->id();
    }
    for (Instance* instance : {&front(), &second()}) {
        std::vector<std::string> call = {"reserveForScheduling", "--snqid", instance->id()};
        // Clears the reservation made above; otherwise the "false" answers below would prove
        // nothing about the flags.
        instance->command("reset");
        // Refused while anything plays, records or is scheduled.
        for (const char* flag : {"gIsPlaying", "gIsRecording", "gIsScheduled"}) {
            instance->command(std::string("set ") + flag + " 1");
            EXPECT_EQ(ask(call), "false\n") << flag;
            // Leaves one flag set at a time, so each refusal can be put down to that flag.
            instance->command("reset");
        }
    }
}

TEST_F(TwoInstancesTest, ScheduleRecordingNeedsTheStartBeforeTheStop) {
    const std::string target = second().id();
    // A start not before the stop: refused, nothing sent.
    for (const char* to : {"20300115 210000 GMT", "20300115 200000 GMT"}) {
        EXPECT_EQ(ask({"scheduleRecording", "--snqid", target, "--fromDate", "20300115 210000 GMT",
                       "--toDate", to}),
                  "false\n");
    }
    // Dates in other zones: 16:00 New York is 21:00 GMT, so the span is an hour.
    EXPECT_EQ(ask({"scheduleRecording", "--snqid", target, "--fromDate",
                   "20300115 160000 America/New_York", "--toDate", "20300115 220000 GMT",
                   "--broadcastername", "Radio/1", "--closewindow", "true"}),
              "true\n");
    // Accepting a schedule makes two calls, and the window is arranged before the recording is
    // scheduled.
    EXPECT_EQ(second().nextCall(), "arrangeInFront");
    // Both dates arrive as seconds since 1970, whatever zone they were written in: 1894741200 is
    // 21:00 GMT and 1894744800 is 3600 seconds later. The slash in "Radio/1" is gone.
    EXPECT_EQ(second().nextCall(),
              "scheduleRecordingWithDict broadcastername=Radio1 closewindow=true "
              "fromDate=@1894741200 snqid=" +
                  target + " toDate=@1894744800");
    // The accepted call set the flag, and that is what makes the next request fail.
    EXPECT_EQ(ask({"isScheduled", "--snqid", target}), "true\n");
    // Already scheduled: refused.
    EXPECT_EQ(ask({"scheduleRecording", "--snqid", target, "--fromDate", "20300116 210000 GMT",
                   "--toDate", "20300116 220000 GMT"}),
              "false\n");
    // A date that is not one: a malformed call.
    auto result =
        remote({"scheduleRecording", "--fromDate", "tomorrow", "--toDate", "20300116 220000 GMT"},
               kInstanceEnv);
    // A date that cannot be read is a usage error with status 2, unlike the refusals above, which
    // answer "false" with status 0.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("fromDate"), std::string::npos);
    // The only scheduling call the second instance had was the accepted one.
    second().command("reset");
    ask({"splitNow", "--snqid", target});
    EXPECT_EQ(second().nextCall(), "splitNow");
}

// The first date supplies a time of day, 21:00 GMT or 16:00 in New York, and the answer is the
// latest such time not after deltadate. 22:00 GMT on the 15th is 17:00 there, so the 15th is
// chosen; 20:00 GMT is 15:00, still too early, so the answer is the 14th. An offset of 3600 moves
// 16:00 to 17:00. The undated-format answer, 21:00 GMT, is 06:00 the next day in Tokyo.
TEST_F(TwoInstancesTest, ComputeDateTimeInAnotherSystemZone) {
    // The instance runs in New York time.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--deltadate", "20070115 220000 GMT"}, "20070115 160000 EST\n"},
        {{"--deltadate", "20070115 200000 GMT"}, "20070114 160000 EST\n"},
        {{"--deltadate", "20070115 220000 GMT", "--offset", "3600"}, "20070115 170000 EST\n"},
    };
    for (const auto& [extra, expected] : cases) {
        std::vector<std::string> call = {"computeDateTime", "--timezone", "20070110 210000 GMT",
                                         "--formatstring", "true"};
        call.insert(call.end(), extra.begin(), extra.end());
        EXPECT_EQ(ask(call), expected);
    }
    // Without "formatstring" the answer is a date, which sonquill-remote writes in its own zone.
    EXPECT_EQ(ask({"computeDateTime", "--timezone", "20070110 210000 GMT", "--deltadate",
                   "20070115 220000 GMT"},
                  {{"TZ", "Asia/Tokyo"}}),
              "20070116 060000 JST\n");
    // A zone that does not resolve is an error, not a guess.
    auto result = remote({"computeDateTime", "--timezone", "20070110 210000 Mars/Olympus"});
    // Nothing may be printed on standard output, where a script would take it for a date.
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.empty());
}

TEST_F(TwoInstancesTest, RefusedArgumentsReachNoInstance) {
    const std::vector<std::vector<std::string>> refused = {
        {"connectToURL", "--toURL", "file:///etc/passwd"},
        {"connectToURL", "--toURL", "javascript:alert(1)", "--snqid", second().id()},
        {"connectToURL", "--toURL", "station:../json/vote/9617a958"},
        {"connectToURL"},
        {"mute"},
        {"mute", "--value", "true", "--snqid", "SNQ1", "--offset", "1"}, // ignored key: fine
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        auto result = remote(refused[i], kInstanceEnv);
        // The last entry is the exception and succeeds with status 0, because a key the command
        // does not use is ignored. Further refused calls therefore have to go in before it.
        EXPECT_EQ(result.status, i + 1 == refused.size() ? 0 : 2) << refused[i][0] << result.err;
    }
    // Takes back the mute that the last entry did carry out.
    ask({"mute", "--value", "false"});
    // A direct call of the instance protocol is checked the same way.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    std::string busName = SNQApplication::kBusNamePrefix + second().id();
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE_VARDICT);
    // An integer where the show name should be text, so the call is refused for its type.
    g_variant_builder_add(&names, "{sv}", "showname", g_variant_new_int32(7));
    // The variants start with floating references that the calls below take over, so each may be
    // used once and needs no unref.
    const std::pair<const char*, GVariant*> calls[] = {
        {"connectURLAsString", g_variant_new("(s)", "file:///etc/passwd")},
        {"startRecordingWithDict", g_variant_new("(a{sv})", &names)},
    };
    // Sent straight to the second instance's own bus name, without the checks of sonquill-remote
    // or the front instance in between.
    for (const auto& [method, parameters] : calls) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, busName.c_str(), SNQApplication::kObjectPath, SNQApplication::kProtocolInterface,
            method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
        EXPECT_EQ(reply, nullptr) << method;
        ASSERT_NE(error, nullptr);
        gchar* remoteName = g_dbus_error_get_remote_error(error);
        EXPECT_STREQ(remoteName, ScriptingCommands::kInvalidArgs) << method;
        g_free(remoteName);
        g_error_free(error);
    }
    g_object_unref(bus);
    // Neither instance was called for any of it: the next calls are the ones made now.
    for (Instance* instance : {&front(), &second()}) {
        ask({"splitNow", "--snqid", instance->id()});
        EXPECT_EQ(instance->nextCall(), "splitNow") << instance->id();
    }
}

TEST_F(TwoInstancesTest, NewSNQStartsAFurtherInstanceThatTerminateSNQEnds) {
    ask({"newSNQ"});
    // The front instance's delegate was asked to start the new process.
    EXPECT_EQ(front().nextCall(), "newKWETask");
    // The new instance writes to the front instance's output, which it inherited.
    auto ready =
        front().waitForLine([](const std::string& l) { return l.rfind("ready ", 0) == 0; }, 10s);
    ASSERT_TRUE(ready);
    std::string id = ready->substr(6, ready->find(' ', 6) - 6);
    // The digits after "SNQ" are the process ID.
    pid_t pid = static_cast<pid_t>(std::stol(id.substr(3)));
    EXPECT_EQ(lines(ask({"snqIDs"})).size(), 3u);

    // Started detached: not a child of the instance that started it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string statLine;
    std::getline(stat, statLine);
    // The second field of this line is the program name in parentheses, which may itself contain
    // blanks or parentheses. Searching for the last ")" and skipping it and the blank leads to the
    // state, followed by the parent's process ID.
    std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, front().pid());

    ask({"terminateSNQ", "--snqid", id});
    // It gives its names back before it ends: gone from the registry.
    EXPECT_TRUE(front().waitForLine([&](const std::string& l) { return l == id + " ended"; }));
    // The count is back to two because the test waited for the "ended" line first; asking earlier
    // could still find three.
    EXPECT_EQ(lines(ask({"snqIDs"})).size(), 2u);
}

// ---- the front instance and its successor -------------------------------------------------------

TEST(SNQApplicationFrontTest, TerminateSNQQuitsAndTheNextInstanceTakesTheCommands) {
    // Declared before the instances, so it is destroyed after them and they have a bus until they
    // end. On a bus of its own, the first one started is also sure to be the front instance.
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    Instance first(bus.env());
    Instance next(bus.env());
    ASSERT_FALSE(first.id().empty());
    ASSERT_FALSE(next.id().empty());

    EXPECT_EQ(remote({"terminateSNQ"}, bus.env()).status, 0);
    EXPECT_EQ(first.nextCall(), "terminate");
    // Waits for the process to end, so the front name has been released before the next command is
    // sent.
    auto status = first.process().waitFor(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);

    // The name passed on to the instance that queued behind it.
    auto result = remote({"snqIDs"}, bus.env());
    EXPECT_EQ(result.status, 0) << result.err;
    // A single ID: the ended instance has left the registry.
    EXPECT_EQ(result.out, next.id() + "\n");
    EXPECT_EQ(remote({"splitNow"}, bus.env()).status, 0);
    // A command without an ID now reaches the successor.
    EXPECT_EQ(next.nextCall(), "splitNow");
}

} // namespace
} // namespace snq
