// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduled recordings an alarm could not hand to any instance: the launcher adds one entry
// per missed occurrence (besides its line in the journal and a desktop notification), and the
// next start of the program with windows shows them all in one alert and takes them off the
// list. One small property-list file per entry in the folder "Missed recordings" of the
// application support folder, so that launchers failing at the same moment never overwrite
// each other's entries. No GUI code; any thread, one caller per object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace snq {

class MissedRecordings {
  public:
    struct Entry {
        std::string title;  // the event's title ("Station – Show")
        std::string start;  // when the occurrence was to start, as the user reads it
        std::string reason; // why it was missed
    };

    // <application support folder>/sonquill/Missed recordings; empty when there is none.
    static std::filesystem::path standardFolder();

    explicit MissedRecordings(std::filesystem::path folder);

    // Adds an entry (a file of its own, written whole). False (and `error`) when it could not
    // be written.
    bool add(const Entry& entry, std::string* error = nullptr);
    // Every entry, oldest first; unreadable files are passed over (and kept).
    std::vector<Entry> entries() const;
    // Every entry, oldest first, taken off the list.
    std::vector<Entry> take();

    // What the program's alert says of the entries.
    static std::string alertTitle(std::size_t count);
    static std::string alertText(const std::vector<Entry>& entries);

  private:
    std::vector<std::filesystem::path> files() const;

    std::filesystem::path folder_;
};

} // namespace snq
