// SPDX-License-Identifier: GPL-3.0-or-later
// Name cleaning and file naming. The input holds the station, show and DJ names as typed or sent
// (separated by 0xFF bytes). Cleaned and made into a session's folders and a file name, the path
// stays below the download folder, has no "." or ".." component, and every component fits the
// file system's limit with room for the endings.
#include "support/MRWFStringExtensions.h"
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "app/FilenameManager.h"

#include <vector>

using snq::FilenameManager;

namespace {

std::vector<std::string> split(std::string_view input) {
    std::vector<std::string> parts;
    for (std::size_t at = input.find('\xFF'); parts.size() < 2 && at != std::string_view::npos;
         at = input.find('\xFF')) {
        parts.emplace_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    parts.emplace_back(input);
    parts.resize(3);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const snq::fuzz::TempFolder home;
    static FilenameManager& files = []() -> FilenameManager& {
        // The defaults store (DownloadPath) of the run's own, never the user's.
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        return FilenameManager::sharedInstance();
    }();
    const auto typed = split(snq::fuzz::bytes(data, size));
    const std::string station = snq::stringByCleaningName(typed[0], "Unknown Broadcaster");
    const std::string show = snq::stringByCleaningName(typed[1], "Unknown Show");
    const std::string dj = snq::stringByCleaningName(typed[2], "Unknown DJ");

    const std::string download = (home.path() / "Music" / "Sonquill").string();
    files.resetPaths();
    files.setDownloadPath(download);
    files.setExtraPathComponents(
        {"Sessions", station, show, "2007", "March", "05 Mar, Monday, 09.15AM 120ms"});
    const std::string folder = files.recordingPath();
    const std::size_t limit = files.fileNameLimit();
    SNQ_FUZZ_CHECK(folder.starts_with(download + "/"));
    const auto components = snq::pathComponents(folder.substr(download.size()));
    SNQ_FUZZ_CHECK(components.size() == 7); // "/" and the six folders: none vanished
    for (const auto& component : components) {
        SNQ_FUZZ_CHECK(component != "." && component != "..");
        SNQ_FUZZ_CHECK(component.size() <= limit);
    }

    const std::string suffix =
        FilenameManager::suffixFittingLimit({station, show, dj, " 5 Mar 07", "09.45AM"}, 3, limit);
    SNQ_FUZZ_CHECK(suffix.ends_with(" -  5 Mar 07 - 09.45AM"));
    const std::string file = files.getNextFilenameWithSuffix(suffix);
    SNQ_FUZZ_CHECK(file.starts_with(folder + "/"));
    const std::string name = file.substr(folder.size() + 1);
    SNQ_FUZZ_CHECK(name.find('/') == std::string::npos);
    SNQ_FUZZ_CHECK(name.size() + FilenameManager::kRoomForEndings <= limit);
    SNQ_FUZZ_CHECK(name.starts_with("001"));
    return 0;
}
