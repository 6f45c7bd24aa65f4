// SPDX-License-Identifier: GPL-3.0-or-later
// The crash-recovery journal as the next start reads it: any bytes in a journal left by an
// instance that is gone. Every "@" in the input stands for a fixture folder holding a recording
// of the program below its download folder ("@/music"), the user's own files beside it
// ("@/Documents"), a folder, links out of the download folder and a file that is no recording.
// Whatever the journal says: taking it over changes none of these files, and what recovery may
// act on is only ever a regular file reached through no link, below a download folder, that is
// a recording file, a live encoder's file or a standby of the program.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "app/RecordingJournal.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/AIFFRepair.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace fs = std::filesystem;
using snq::RecordingJournal;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void makeFixture(const fs::path& root) {
    fs::create_directories(root / "music" / "Station");
    fs::create_directories(root / "music" / "folder");
    fs::create_directories(root / "Documents");
    const fs::path recording = root / "music" / "Station" / "001.aiff";
    std::ofstream(recording, std::ios::binary).close();
    AIFFRecordingFile::initWithPath(recording).reset();
    std::ofstream(recording, std::ios::binary | std::ios::app) << std::string(4000, '\x11');
    std::ofstream(root / "Documents" / "notes.txt") << "notes";
    std::ofstream(root / "Documents" / "elsewhere.aiff") << slurp(recording);
    std::ofstream(root / "music" / "talk.wav") << "RIFF";
    std::error_code ec;
    fs::create_symlink(root / "Documents" / "elsewhere.aiff", root / "music" / "link.aiff", ec);
    fs::create_directory_symlink(root / "Documents", root / "music" / "docs", ec);
}

// Every file of the fixture with its bytes, links and folders included by name.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename() == "Recordings in progress" ||
            p.parent_path().filename() == "Recordings in progress")
            continue;
        out.emplace_back(p.string(), it->is_symlink()         ? "link"
                                     : it->is_regular_file() ? slurp(p)
                                                             : "folder");
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool isBelowAndPlain(const fs::path& path, const std::vector<fs::path>& folders) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    for (const auto& folder : folders) {
        const fs::path relative = path.lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..")
            continue;
        // No link on the way down.
        fs::path at = folder;
        bool plain = true;
        for (const auto& part : relative) {
            at /= part;
            plain = plain && ::lstat(at.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
        }
        if (plain)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const snq::fuzz::TempFolder folder;
    static const bool made = (makeFixture(folder.path()), true);
    (void)made;
    static const auto before = snapshot(folder.path());

    std::string journal(snq::fuzz::bytes(data, size));
    for (std::size_t at = journal.find('@'); at != std::string::npos;
         at = journal.find('@', at + folder.path().string().size()))
        journal.replace(at, 1, folder.path().string());
    const fs::path journals = folder.path() / "Recordings in progress";
    fs::create_directories(journals);
    {
        std::ofstream out(journals / "2147483640.plist", std::ios::binary | std::ios::trunc);
        out.write(journal.data(), std::streamsize(journal.size()));
    }

    for (const auto& state : RecordingJournal::takeLeftOver(journals, ::getpid())) {
        const auto own = RecordingJournal::ownFiles(state, folder.path() / "music");
        for (const auto& segment : own.segments) {
            SNQ_FUZZ_CHECK(isBelowAndPlain(segment.path, own.downloadFolders));
            if (segment.path.extension() == ".aiff") {
                const std::string bytes = slurp(segment.path);
                SNQ_FUZZ_CHECK(bytes.empty() ||
                               AIFFRepair::hasRecordingHeader(
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), false));
            }
            SNQ_FUZZ_CHECK(segment.path.filename() != "notes.txt" &&
                           segment.path.filename() != "talk.wav");
        }
        for (const auto& standby : own.standbys)
            SNQ_FUZZ_CHECK(isBelowAndPlain(standby, own.downloadFolders));
    }
    // Reading a journal changes nothing but the journal.
    SNQ_FUZZ_CHECK(snapshot(folder.path()) == before);
    std::error_code ec;
    fs::remove_all(journals, ec);
    return 0;
}
