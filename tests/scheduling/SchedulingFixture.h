// SPDX-License-Identifier: GPL-3.0-or-later
// What the calendar tests share: a data and a configuration folder of their own (the calendars,
// the "Schedules" folder, the systemd user units), and stand-ins for `systemctl` and `crontab`
// first on PATH, so that no test ever reaches the real user's manager or crontab. The
// stand-ins write every call to calls.log; the environment makes the user manager or cron
// unreachable. sonquill-script and the launcher run with that environment.
#pragma once

#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace snq::test {

struct ToolRun {
    int exit = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// "%Y%m%d %H%M%S UTC" of an instant.
inline std::string calendarDate(std::time_t when) {
    std::tm t{};
    ::gmtime_r(&when, &t);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d %H%M%S UTC", &t);
    return buffer;
}

class SchedulingFixture {
  public:
    SchedulingFixture() {
        writeStub("systemctl", R"(#!/bin/sh
echo "systemctl $*" >> "$SNQ_STUB_DIR/calls.log"
if [ "$SNQ_STUB_SYSTEMCTL" = down ]; then
    echo "Failed to connect to bus: No medium found" >&2
    exit 1
fi
exit 0
)");
        writeStub("crontab", R"(#!/bin/sh
echo "crontab $*" >> "$SNQ_STUB_DIR/calls.log"
if [ "$SNQ_STUB_CRONTAB" = down ]; then
    echo "crontab: cannot reach the cron daemon" >&2
    exit 1
fi
table="$SNQ_STUB_DIR/crontab.txt"
case "$1" in
-l) [ -f "$table" ] || { echo "no crontab for tester" >&2; exit 1; }; cat "$table" ;;
-) cat > "$table" ;;
*) exit 2 ;;
esac
)");
    }

    std::filesystem::path data() const { return dir_ / dataName_; }
    // The data folder's name (before anything is written there): a name that cron or systemd
    // would read specially shows that it is passed on as it is.
    void setDataName(std::string name) { dataName_ = std::move(name); }
    std::filesystem::path config() const { return dir_ / "config"; }
    std::filesystem::path stubs() const { return dir_ / "stubs"; }
    std::filesystem::path calendars() const { return data() / "sonquill" / "calendars"; }
    std::filesystem::path units() const { return config() / "systemd" / "user"; }
    std::string calls() const { return readText(stubs() / "calls.log"); }
    std::string crontab() const { return readText(stubs() / "crontab.txt"); }
    void clearCalls() const { std::filesystem::remove(stubs() / "calls.log"); }

    void setSystemdDown(bool down) { systemdDown_ = down; }
    void setCronDown(bool down) { cronDown_ = down; }

    std::vector<std::pair<std::string, std::string>> environment() const {
        const char* path = std::getenv("PATH");
        return {{"PATH", stubs().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                {"XDG_DATA_HOME", data().string()},
                {"XDG_CONFIG_HOME", config().string()},
                {"SNQ_STUB_DIR", stubs().string()},
                {"SNQ_STUB_SYSTEMCTL", systemdDown_ ? "down" : "up"},
                {"SNQ_STUB_CRONTAB", cronDown_ ? "down" : "up"},
                // An instance the launcher starts never opens windows on a tester's display.
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }

    ToolRun run(std::vector<std::string> argv) const {
        Process::Options options;
        options.argv = std::move(argv);
        options.env = environment();
        std::string error;
        auto r = Process::run(options, std::nullopt, {}, &error);
        if (!r)
            return {-1, "", error};
        return {r->status.exited ? r->status.code : -1, r->out, r->err};
    }

    // sonquill-script SNQiCalSyncLibrary HANDLER ARGS...
    ToolRun library(const std::string& handler, std::vector<std::string> arguments = {}) const {
        arguments.insert(arguments.begin(),
                         {(resources::prefix() / "bin" / "sonquill-script").string(),
                          "SNQiCalSyncLibrary", handler});
        return run(std::move(arguments));
    }

    // newsnqevent with the six values and a start and stop.
    ToolRun newEvent(const std::string& station, const std::string& url, std::time_t start,
                     std::time_t stop, const std::string& rrule = "", int mute = 1,
                     int archive = 0) const {
        return library("newsnqevent",
                       {"utxt:" + station, "utxt:Morning Show", "utxt:DJ Test", "utxt:" + url,
                        "shor:" + std::to_string(mute), "shor:" + std::to_string(archive),
                        "utxt:" + calendarDate(start), "utxt:" + calendarDate(stop),
                        "utxt:" + rrule});
    }

    static std::filesystem::path launcher() { return resources::libexecDir() / "SNQiCalHelper"; }

    // The units of the alarms of events, by file name (not the daily refresh's).
    std::vector<std::string> unitFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(units(), ec))
            if (entry.path().stem() != "sonquill-refresh")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The event files of the "Sonquill" calendar.
    std::vector<std::filesystem::path> eventFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& folder : std::filesystem::directory_iterator(calendars(), ec))
            for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ec))
                if (entry.path().extension() == ".ics")
                    files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

  private:
    void writeStub(const std::string& name, const std::string& text) const {
        writeText(stubs() / name, text);
        ::chmod((stubs() / name).c_str(), 0755);
    }

    TempDir dir_;
    std::string dataName_ = "data";
    bool systemdDown_ = false;
    bool cronDown_ = false;
};

} // namespace snq::test
