// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FilenameManager.h"

#include "support/MRWFFileManagerExtensions.h"
#include "support/MRWFStringExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/PreferenceKeys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace snq {
namespace {

// The recording counter: one for the process, not per instance. Main thread only, so a plain
// number without a lock.
std::uint32_t gRecordingCounter = 0;

constexpr std::string_view kNameDelimiter = " - ";

// The highest number a file of `folder` starts with ("007.aiff", "007 - Song.mp3", "007-2.m4a",
// "007.tmp"); 0 when there is none or the folder cannot be read.
std::uint32_t highestNumberIn(const std::string& folder) {
    std::uint32_t highest = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::size_t digits = 0;
        while (digits < name.size() && digits < 9 &&
               std::isdigit(static_cast<unsigned char>(name[digits])))
            ++digits;
        if (digits >= 3 &&
            (digits == name.size() || !std::isdigit(static_cast<unsigned char>(name[digits]))))
            highest =
                std::max(highest, static_cast<std::uint32_t>(std::stoul(name.substr(0, digits))));
    }
    return highest;
}

} // namespace

FilenameManager& FilenameManager::sharedInstance() {
    static FilenameManager instance;
    return instance;
}

FilenameManager::FilenameManager() {
    resetPaths();
}

void FilenameManager::resetPaths() {
    resetCounter();
    resetDownloadPath();
    resetExtraPath();
}

void FilenameManager::resetCounter() {
    gRecordingCounter = 0;
    countedFolder_.clear();
}

std::uint32_t FilenameManager::counter() const {
    return gRecordingCounter;
}

void FilenameManager::decrementCounter() {
    --gRecordingCounter;
}

void FilenameManager::resetDownloadPath() {
    setDownloadPath(Defaults::shared().stringForKey(prefkey::kDownloadPath));
}

void FilenameManager::resetExtraPath() {
    setExtraPath(".");
}

std::string FilenameManager::extraPath() const {
    return pathWithComponents(extraPathComponents_);
}

void FilenameManager::setExtraPath(std::string_view relativePath) {
    setExtraPathComponents(pathComponents(relativePath));
}

std::size_t FilenameManager::fileNameLimit() const {
    return fileNameLimitAtPath(stringByStandardizingPath(downloadPath_));
}

std::string FilenameManager::recordingPath() const {
    const std::size_t limit = fileNameLimit();
    std::vector<std::string> inside;
    for (const std::string& component : extraPathComponents_) {
        // A component may itself hold separators; each of its names is checked.
        for (std::string& name : pathComponents(component)) {
            if (name != ".." && name != "/")
                inside.push_back(stringByShorteningName(name, limit));
        }
    }
    return stringByStandardizingPath(
        stringByAppendingPathComponent(downloadPath_, pathWithComponents(inside)));
}

std::string FilenameManager::createNameFromComponents(const std::vector<std::string>& components,
                                                      std::optional<std::string_view> delimiter) {
    const std::string_view between = delimiter.value_or(std::string_view());
    std::string name;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            name += between;
        name += components[i];
    }
    return name;
}

std::string FilenameManager::suffixFittingLimit(std::vector<std::string> words, std::size_t names,
                                                std::size_t limit) {
    constexpr std::size_t kLongestNumber = 10; // the counter is 32 bits
    const std::size_t budget =
        limit > kRoomForEndings + kLongestNumber + kNameDelimiter.size()
            ? limit - kRoomForEndings - kLongestNumber - kNameDelimiter.size()
            : 0;
    names = std::min(names, words.size());
    const std::string whole = createNameFromComponents(words, kNameDelimiter);
    if (whole.size() <= budget)
        return whole;
    // The names share the room: the largest cap c with the names cut to at most c bytes each
    // fitting, so a short name is never cut for a long one.
    std::size_t namesSize = 0, longest = 0;
    for (std::size_t i = 0; i < names; ++i) {
        namesSize += words[i].size();
        longest = std::max(longest, words[i].size());
    }
    const std::size_t fixed = whole.size() - namesSize;
    const std::size_t room = budget > fixed ? budget - fixed : 0;
    auto used = [&](std::size_t cap) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < names; ++i)
            sum += std::min(words[i].size(), cap);
        return sum;
    };
    std::size_t low = 0, high = longest;
    while (low < high) {
        const std::size_t cap = (low + high + 1) / 2;
        if (used(cap) <= room)
            low = cap;
        else
            high = cap - 1;
    }
    for (std::size_t i = 0; i < names; ++i)
        words[i] = stringByTruncatingToBytes(words[i], low);
    return createNameFromComponents(words, kNameDelimiter);
}

std::string FilenameManager::numberedName(std::uint32_t counter,
                                          std::optional<std::string_view> suffix) const {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(counter));
    std::string name = number;
    if (suffix && !suffix->empty()) {
        name = createNameFromComponents({name, std::string(*suffix)}, kNameDelimiter);
        const std::size_t limit = fileNameLimit();
        const std::size_t room = limit > kRoomForEndings ? limit - kRoomForEndings : 16;
        name = stringByTruncatingToBytes(name, std::max(room, std::string(number).size()));
    }
    return name;
}

std::string FilenameManager::getNextFilenameWithSuffix(std::optional<std::string_view> suffix) {
    // A folder recorded into before (a show scheduled twice a day, a download folder changed
    // back) keeps its files: the first name given in a folder comes after the numbers already
    // there. Within the folder the count is the program's own (a number given back is used
    // again while its segment's file may still be on its way out).
    const std::string folder = recordingPath();
    if (folder != countedFolder_) {
        countedFolder_ = folder;
        gRecordingCounter = std::max(gRecordingCounter, highestNumberIn(folder));
    }
    ++gRecordingCounter;
    setCurrentFilename(
        stringByAppendingPathComponent(folder, numberedName(gRecordingCounter, suffix)));
    return currentFilename_;
}

const std::string& FilenameManager::currentFilename() {
    if (currentFilename_.empty())
        getNextFilename();
    return currentFilename_;
}

} // namespace snq
