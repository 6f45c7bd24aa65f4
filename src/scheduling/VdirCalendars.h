// SPDX-License-Identifier: GPL-3.0-or-later
// The calendars of the program in vdir layout, the one khal and vdirsyncer use: below
// $XDG_DATA_HOME/sonquill/calendars, one folder per calendar holding a `displayname` file (its
// title), a `subscription` file for a subscribed station calendar (its address), and one ".ics"
// file per event. Every file is written as a transaction. Any thread; nothing is cached, so
// several processes may use the calendars at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class VdirCalendars {
  public:
    struct Calendar {
        std::filesystem::path folder;
        std::string title;
        std::string subscription; // the address it was fetched from; empty for the user's own
        bool subscribed = false;  // it has a `subscription` file: a station calendar
    };

    // The folder of the calendars; `root` empty: $XDG_DATA_HOME/sonquill/calendars.
    explicit VdirCalendars(std::filesystem::path root = {});
    const std::filesystem::path& root() const { return root_; }

    // Every calendar, ordered by folder name (the order the library reports). nullopt and
    // `error` when the calendars folder exists but is no folder or cannot be read; an absent
    // folder has no calendars.
    std::optional<std::vector<Calendar>> list(std::string* error) const;
    // The first of the user's own calendars (not a subscribed station calendar) with that
    // title: a title a server chose never stands for the program's calendar or one the user
    // made.
    std::optional<Calendar> find(std::string_view title, std::string* error) const;
    // A new calendar (folder and `displayname`), even when another has the same title.
    std::optional<Calendar> create(std::string_view title, std::string* error) const;
    // The user's own calendar with that title (find), created (folder and `displayname`) when
    // there is none.
    std::optional<Calendar> findOrCreate(std::string_view title, std::string* error) const;
    // The ".ics" files of a calendar, by name.
    static std::optional<std::vector<std::filesystem::path>>
    eventFiles(const std::filesystem::path& folder, std::string* error);
    // The file an event with this UID is kept in: the UID made safe as a file name.
    static std::filesystem::path eventFile(const std::filesystem::path& folder,
                                           std::string_view uid);

    // A text made usable as one file name and as part of a systemd unit name: letters,
    // digits, "-", "_", ".", "@" kept, anything else "_"; at most 160 bytes.
    static std::string safeName(std::string_view text);

    // Writes the `subscription` file.
    static bool setSubscription(const std::filesystem::path& folder, std::string_view address,
                                std::string* error);

  private:
    std::filesystem::path root_;
};

} // namespace snq
