// SPDX-License-Identifier: GPL-3.0-or-later
// Where a recording goes and what its file is called: below the download folder (user default
// "DownloadPath"), in the session's chain of sub-folders, files numbered 001, 002, ... with an
// optional " - " and descriptive words. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

class FilenameManager {
  public:
    // The process's instance, made on first use.
    static FilenameManager& sharedInstance();

    // A fresh instance has its paths reset (resetPaths).
    FilenameManager();
    FilenameManager(const FilenameManager&) = delete;
    FilenameManager& operator=(const FilenameManager&) = delete;

    // resetCounter, resetDownloadPath and resetExtraPath.
    void resetPaths();

    // The recording counter is one number for the whole process, shared by every instance.
    void resetCounter();
    std::uint32_t counter() const;
    // Gives a discarded recording's number back, so the next file uses it again.
    void decrementCounter();

    // Reads the user default "DownloadPath" again, so a changed preference applies from the
    // next segment.
    void resetDownloadPath();
    const std::string& downloadPath() const { return downloadPath_; }
    void setDownloadPath(std::string path) { downloadPath_ = std::move(path); }

    // The sub-folders below the download folder, outermost first. Reset to ".": recordings go
    // straight into the download folder.
    void resetExtraPath();
    std::string extraPath() const;
    void setExtraPath(std::string_view relativePath);
    const std::vector<std::string>& extraPathComponents() const { return extraPathComponents_; }
    void setExtraPathComponents(std::vector<std::string> components) {
        extraPathComponents_ = std::move(components);
    }

    // The download folder with the sub-folders appended, standardised ("." components and
    // doubled separators removed, "~" expanded; links are not resolved). A ".." among the
    // sub-folders (a station or show called "..") is left out, so recordings never land
    // outside the download folder, and a sub-folder longer than the file system allows is
    // shortened (stringByShorteningName), so a long station or show name still records.
    std::string recordingPath() const;

    // The longest file name the download folder's file system takes, in bytes.
    std::size_t fileNameLimit() const;

    // Room kept in every file name for what the program appends to a named file: its
    // extension, the standby and partial markers, the finishing time.
    static constexpr std::size_t kRoomForEndings = 32;

    // The descriptive words joined by " - ", shortened so that "NNNN - " and the suffix leave
    // kRoomForEndings in a name of `limit` bytes: the first `names` words (station, show, DJ)
    // give way, longest first; the date and time after them are kept whole.
    static std::string suffixFittingLimit(std::vector<std::string> words, std::size_t names,
                                          std::size_t limit);

    // The components joined by the delimiter; by nothing when there is none.
    static std::string createNameFromComponents(const std::vector<std::string>& components,
                                                std::optional<std::string_view> delimiter);

    // Counts the next file and names it: recordingPath / "NNN" or "NNN - suffix" (at least three
    // digits). The first name given in a folder comes after the highest number its files
    // already start with, so a recording never takes the name of an earlier one. An empty suffix
    // counts as none; one too long for the file system is cut at a character boundary, keeping
    // kRoomForEndings (the number keeps names apart). No extension; nothing is created on disk.
    std::string getNextFilenameWithSuffix(std::optional<std::string_view> suffix);
    // The file name (no folder, no extension) that getNextFilenameWithSuffix gives number
    // `number`: for naming a segment again once its title is known.
    std::string numberedName(std::uint32_t number, std::optional<std::string_view> suffix) const;
    std::string getNextFilename() { return getNextFilenameWithSuffix(std::nullopt); }

    // The last name given; when none has been given yet, the next file is named first.
    const std::string& currentFilename();
    void setCurrentFilename(std::string name) { currentFilename_ = std::move(name); }

  private:
    std::string currentFilename_;
    std::string countedFolder_; // the folder named in last, whose numbers the count is past
    std::string downloadPath_;
    std::vector<std::string> extraPathComponents_;
};

} // namespace snq
