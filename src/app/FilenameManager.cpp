// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/app/FilenameManager.h"

#include "extensions/MRWFStringExtensions.h"
#include "platform/Defaults.h"
#include "src/encoding/PreferenceKeys.h"

#include <cstdio>

namespace snq {
namespace {

// The recording counter: one for the process, not per instance. Main thread only, so a plain
// number without a lock.
std::uint32_t gRecordingCounter = 0;

constexpr std::string_view kNameDelimiter = " - ";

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

std::string FilenameManager::recordingPath() const {
    std::vector<std::string> inside;
    for (const std::string& component : extraPathComponents_) {
        // A component may itself hold separators; each of its names is checked.
        for (std::string& name : pathComponents(component)) {
            if (name != ".." && name != "/")
                inside.push_back(std::move(name));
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

std::string FilenameManager::getNextFilenameWithSuffix(std::optional<std::string_view> suffix) {
    ++gRecordingCounter;
    char number[16];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(gRecordingCounter));
    std::string name = number;
    if (suffix && !suffix->empty())
        name = createNameFromComponents({name, std::string(*suffix)}, kNameDelimiter);
    setCurrentFilename(stringByAppendingPathComponent(recordingPath(), name));
    return currentFilename_;
}

const std::string& FilenameManager::currentFilename() {
    if (currentFilename_.empty())
        getNextFilename();
    return currentFilename_;
}

} // namespace snq
