// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers for the encoding tests: the process's defaults in a fresh folder with the standard
// presets, job records for generated recordings, and a recorder of the encoding notifications.
#pragma once

#include "platform/Defaults.h"
#include "platform/FileReference.h"
#include "platform/NotificationCenter.h"
#include "platform/Process.h"
#include "src/encoding/EncoderPool.h"
#include "src/encoding/Presets.h"
#include "support/MainLoop.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace snq::test {

// Defaults::shared() kept in a folder of its own (set before its first use; the application
// support folder too) with the standard presets registered.
inline Defaults& encodingDefaults() {
    // The initialiser runs on the first call alone, so the folder, the environment and the presets
    // are set up once per process and later calls return the same object. ScopedDefaults goes
    // through this function too, so a test cannot change the defaults before they have moved to
    // the fresh folder.
    static Defaults& defaults = []() -> Defaults& {
        std::string pattern = (std::filesystem::temp_directory_path() / "snqenc-XXXXXX").string();
        // mkdtemp replaces the six X in place, which is why the pattern is a writable string; dir
        // points into it and stays valid until the lambda ends.
        const char* dir = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        ::setenv("XDG_DATA_HOME", dir, 1); // no custom AAC settings unless a test makes them
        Defaults& d = Defaults::shared();
        d.registerDefaults(Presets::standardPresets());
        return d;
    }();
    return defaults;
}

// Defaults changed by one test and put back afterwards.
class ScopedDefaults {
  public:
    ScopedDefaults() = default;
    // Keys are removed, not set back to a value stored earlier, so a key written outside this
    // class before the test does not get that value again. A key set twice is listed twice and
    // removed twice.
    ~ScopedDefaults() {
        for (const auto& key : keys_)
            encodingDefaults().removeObjectForKey(key);
    }
    // A copy would hold the same keys and remove them at its own end, while the original is still
    // meant to keep them set.
    ScopedDefaults(const ScopedDefaults&) = delete;
    ScopedDefaults& operator=(const ScopedDefaults&) = delete;
    void set(const std::string& key, plist::Value value) {
        keys_.push_back(key);
        encodingDefaults().setObject(key, std::move(value));
    }

  private:
    std::vector<std::string> keys_;
};

// Needs a recording for which fromPath yields a reference, because the result is dereferenced at
// once; create the file before calling this.
inline plist::Dict makeJob(const std::filesystem::path& recording, int encoder) {
    plist::Dict job;
    job[jobkey::kAlias] = FileReference::fromPath(recording)->toValue();
    job[jobkey::kEncoder] = plist::Value(encoder);
    // The song name is the file name without its last extension: "/tmp/show.aiff" gives "show".
    job[jobkey::kSongName] = plist::Value(recording.stem().string());
    job[jobkey::kAlbumName] = plist::Value("Radio Test");
    job[jobkey::kArtistName] = plist::Value("DJ Test");
    job[jobkey::kComposer] = plist::Value("The Show");
    job[jobkey::kComment] = plist::Value("Recorded with Sonquill");
    job[jobkey::kTrackNumber] = plist::Value(7);
    job[jobkey::kYear] = plist::Value(2026);
    job[jobkey::kIsScheduled] = plist::Value(0);
    return job;
}

// Every encoding notification this process hears, in arrival order.
class EncodingNotifications {
  public:
    struct Note {
        std::string name;
        plist::Dict record;
        std::string guid() const { return text("GUID"); }
        std::string progressText() const { return text("PROGRESS"); }
        // A missing key and a value with no string form both give an empty string, so a note
        // without a GUID matches only a search for the empty one.
        std::string text(const char* key) const {
            auto it = record.find(key);
            return it != record.end() ? it->second.toString().value_or("") : "";
        }
        // PROGRESS may hold a number or a text, so the stored type decides, not whether the text
        // looks like a number. Check this before percent(), which expects the key to be present.
        bool isPercent() const {
            auto it = record.find("PROGRESS");
            return it != record.end() && it->second.is<std::int64_t>();
        }
        std::int64_t percent() const { return record.at("PROGRESS").toInteger().value_or(-1); }
    };

    // Each handler captures this and appends to notes_. The ids are kept so that the destructor
    // can unregister all three before the object goes, and copying is deleted because a copy's
    // handlers would still write to the original.
    EncodingNotifications() {
        for (const char* name :
             {encodingnote::kStart, encodingnote::kProgress, encodingnote::kFinish})
            ids_.push_back(
                NotificationCenter::shared().observe(name, [this](const Notification& n) {
                    notes_.push_back({n.name, n.userInfo});
                }));
    }
    ~EncodingNotifications() {
        for (auto id : ids_)
            NotificationCenter::shared().removeObserver(id);
    }
    EncodingNotifications(const EncodingNotifications&) = delete;
    EncodingNotifications& operator=(const EncodingNotifications&) = delete;

    // Returns copies, which stay usable when later notifications make notes_ grow.
    std::vector<Note> forGuid(const std::string& guid) const {
        std::vector<Note> out;
        for (const auto& n : notes_)
            if (n.guid() == guid)
                out.push_back(n);
        return out;
    }
    std::vector<Note> finishes(const std::string& guid) const {
        std::vector<Note> out;
        for (const auto& n : forGuid(guid))
            if (n.name == encodingnote::kFinish)
                out.push_back(n);
        return out;
    }
    bool waitForFinish(const std::string& guid,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // The condition searches the stored notes, so a finish that was recorded before this call
        // satisfies it as well.
        return runMainLoopUntil([&] { return !finishes(guid).empty(); }, timeout);
    }
    const std::vector<Note>& all() const { return notes_; }

  private:
    std::vector<Note> notes_;
    std::vector<NotificationCenter::ObserverId> ids_;
};

// ffprobe's view of a file: "codec", "duration" and the format tags in upper case.
inline std::map<std::string, std::string> probe(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    auto r = Process::run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                           "stream=codec_name:format=duration:format_tags:stream_tags", "-of",
                           "default=noprint_wrappers=1", file.string()});
    // A failed run gives an empty map, so a lookup of "CODEC" or a tag finds nothing.
    if (!r || r->status.code != 0)
        return out;
    std::size_t start = 0;
    const std::string& text = r->out;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline, end is the text's size, so start passes it and the
        // loop ends.
        start = end + 1;
        // Only the first equals sign splits the line: "TAG:comment=a=b" becomes COMMENT with the
        // value "a=b".
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        if (key.rfind("TAG:", 0) == 0)
            key = key.substr(4);
        for (auto& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "CODEC_NAME")
            key = "CODEC";
        // emplace keeps the first value of a repeated key, so with two streams CODEC is that of
        // the first one printed.
        out.emplace(key, line.substr(eq + 1));
    }
    return out;
}

} // namespace snq::test
