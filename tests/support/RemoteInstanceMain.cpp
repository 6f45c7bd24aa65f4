// SPDX-License-Identifier: GPL-3.0-or-later
// Test program: one Sonquill instance without the application around it. It publishes a real
// SNQApplication on the session bus; its delegate writes every call it gets to standard output
// ("SNQ<pid> recordSessionWithDict broadcastername=... showname=..."), and moves the process-wide
// flags the way the application would (recording starts and stops, a loaded station plays, an
// accepted schedule clears the reservation). Lines on standard input set flags directly:
//   "set gIsPlaying 1", "set recordingFails 1" (recordings cannot start), "reset" (every flag
//   0); each is acknowledged with "ok".
// Ends on terminateSNQ (exit status 0) or SIGTERM.
#include "src/capture/capture_flags.h"
#include "src/remote/SNQApplication.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

GMainLoop* gLoop = nullptr;
bool gRecordingFails = false; // "set recordingFails 1": no recording can start

std::string describe(const snq::plist::Value& value) {
    if (const auto* text = value.get<std::string>())
        return *text;
    if (const auto* flag = value.get<bool>())
        return *flag ? "true" : "false";
    if (const auto* number = value.get<std::int64_t>())
        return std::to_string(*number);
    if (const auto* date = value.get<snq::plist::Date>())
        return "@" + std::to_string(static_cast<long long>(date->secondsSince1970));
    return "?";
}

class RecordingTarget final : public snq::SNQApplication::Delegate {
  public:
    explicit RecordingTarget(std::string id) : id_(std::move(id)) {}

    bool recordSessionWithDict(const snq::plist::Dict& dict) override {
        report("recordSessionWithDict", dict);
        if (gRecordingFails)
            return false; // as with a download folder that cannot be written
        gIsRecording.store(1);
        return true;
    }
    void stop() override {
        report("stop");
        gIsRecording.store(0);
    }
    void splitNow() override { report("splitNow"); }
    void showDownloads() override { report("showDownloads"); }
    void showPreferences() override { report("showPreferences"); }
    void terminate() override {
        report("terminate");
        g_main_loop_quit(gLoop);
    }
    void connectURLAsString(const std::string& url) override {
        report("connectURLAsString " + url);
        gIsPlaying.store(1);
    }
    void arrangeInFront() override { report("arrangeInFront"); }
    void scheduleRecordingWithDict(const snq::plist::Dict& schedule) override {
        report("scheduleRecordingWithDict", schedule);
        gIsScheduled.store(1);
        gIsReserved.store(0);
    }
    void newKWETask() override {
        report("newKWETask");
        snq::SNQApplication::launchNewInstance();
    }

  private:
    void report(const std::string& what, const snq::plist::Dict& dict = {}) {
        std::ostringstream line;
        line << id_ << " " << what;
        for (const auto& [key, value] : dict)
            line << " " << key << "=" << describe(value);
        std::printf("%s\n", line.str().c_str());
        std::fflush(stdout);
    }
    std::string id_;
};

gboolean onInput(gint fd, GIOCondition, gpointer) {
    static std::string pending;
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0)
        return G_SOURCE_REMOVE; // the test closed our input: carry on serving the bus
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::istringstream words(line);
        std::string verb, flag;
        int value = 0;
        words >> verb >> flag >> value;
        if (verb == "reset") {
            for (auto* f : {&gIsPlaying, &gIsRecording, &gIsMute, &gIsScheduled, &gIsReserved})
                f->store(0);
            gRecordingFails = false;
        } else if (verb == "set") {
            if (flag == "gIsPlaying")
                gIsPlaying.store(value);
            else if (flag == "gIsRecording")
                gIsRecording.store(value);
            else if (flag == "gIsMute")
                gIsMute.store(value);
            else if (flag == "gIsScheduled")
                gIsScheduled.store(value);
            else if (flag == "gIsReserved")
                gIsReserved.store(value);
            else if (flag == "recordingFails")
                gRecordingFails = value != 0;
        }
        std::printf("ok %s\n", line.c_str());
        std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main() {
    gLoop = g_main_loop_new(nullptr, FALSE);
    std::string id = snq::SNQApplication::_createIDFromPid(static_cast<std::int32_t>(::getpid()));
    RecordingTarget target(id);
    int status = 0;
    {
        snq::SNQApplication application(target);
        std::printf("ready %s %s\n", application.snqID().c_str(),
                    application.isRegistered() ? "registered" : "unregistered");
        std::fflush(stdout);
        g_unix_fd_add(STDIN_FILENO, G_IO_IN, onInput, nullptr);
        // An instance nobody can reach any more (the test's bus ended) ends too.
        if (application.connection() != nullptr)
            g_signal_connect(application.connection(), "closed",
                             G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer) {
                                 g_main_loop_quit(gLoop);
                             }),
                             nullptr);
        g_unix_signal_add(
            SIGTERM,
            [](gpointer) {
                g_main_loop_quit(gLoop);
                return G_SOURCE_REMOVE;
            },
            nullptr);
        g_main_loop_run(gLoop);
        status = application.isRegistered() ? 0 : 1;
    }
    std::printf("%s ended\n", id.c_str());
    std::fflush(stdout);
    g_main_loop_unref(gLoop);
    return status;
}
