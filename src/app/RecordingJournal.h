// SPDX-License-Identifier: GPL-3.0-or-later
// The recordings in progress of this instance, kept in a small file so that a crash or a kill
// loses none of them: "<application support>/Recordings in progress/<pid>.plist", rewritten
// as a whole (temporary file and rename) whenever a segment starts, is split off or is handed
// over, and removed when nothing is in progress (the encoding jobs not yet done included). The next start of the program takes over the
// journals of instances that are no longer running. Main thread only.
//
// A journal is outside input when it is read back: whatever it names, recovery acts only on
// files the program makes for a recording (ownFiles), so a damaged or crafted journal can make
// it neither remove, move, rewrite nor encode anything else.
#pragma once

#include "platform/core/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace snq {

class RecordingJournal {
  public:
    // A segment written or finishing, and not yet handed over.
    struct Segment {
        std::filesystem::path path;
        plist::Dict job; // as it would be pushed to the encoder pool
        // Handed over already: an encoding job queued or running, redone when it was cut off.
        bool queued = false;
    };
    struct State {
        std::vector<Segment> segments;
        std::vector<std::filesystem::path> standbys; // ".tmp" files to remove
        std::filesystem::path sessionFolder;
        // The download folders the instance recorded into; every file above is below one.
        std::vector<std::filesystem::path> downloadFolders;
        bool empty() const { return segments.empty() && standbys.empty(); }
    };

    // The journal of process `pid` in `folder`.
    RecordingJournal(std::filesystem::path folder, pid_t pid);

    // Stores `state`; an empty state removes the file. False (logged) when it cannot be written.
    bool write(const State& state);

    // The journals in `folder` whose process no longer runs (or is `self`, a process ID used
    // again), read and removed. A journal that cannot be read is left where it is. Each is
    // locked while it is taken over, so of two instances starting together only one takes it;
    // one locked by another instance is left to that instance.
    static std::vector<State> takeLeftOver(const std::filesystem::path& folder, pid_t self);

    // What of `state` recovery may act on, every other entry logged and left alone: regular
    // files (reached through no symbolic link) below one of the state's download folders, or
    // below `fallbackFolder` for a journal that names none; segments that are recording files
    // of the program (".aiff" with the recording header, or the file of a live encoder the job
    // names), standbys that are its ".tmp" files. Blocking (reads file headers).
    static State ownFiles(const State& state, const std::filesystem::path& fallbackFolder);

    static plist::Dict toDict(const State& state);
    static std::optional<State> fromDict(const plist::Dict& dict);

  private:
    std::filesystem::path file_;
    bool written_ = false; // a file of ours exists
};

} // namespace snq
