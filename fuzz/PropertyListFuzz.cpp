// SPDX-License-Identifier: GPL-3.0-or-later
// The property-list reader (XML and binary), as the preferences file and "history.plist" are
// read at start: nothing aborts, what is read writes back as a property list that reads again
// as the same value, and a file that is not readable as a whole is kept aside, never lost.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "platform/core/Defaults.h"
#include "platform/core/PropertyList.h"
#include "browser/WebHistory.h"

#include <fstream>

namespace plist = snq::plist;
namespace fs = std::filesystem;

namespace {

// Written and read again, a value may lose what the XML form cannot hold (parts of a second of a
// date); once written it stays the same.
void writesBackStably(const plist::Value& value) {
    const std::string xml = plist::toXml(value);
    SNQ_FUZZ_CHECK(!xml.empty());
    auto again = plist::parse(xml);
    SNQ_FUZZ_CHECK(again.has_value());
    SNQ_FUZZ_CHECK(plist::toXml(*again) == xml);
}

bool holdsBytes(const fs::path& folder, std::string_view name, std::string_view bytes) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file == name || file.starts_with(std::string(name) + ".damaged-")) {
            std::ifstream in(entry.path(), std::ios::binary);
            if (std::string(std::istreambuf_iterator<char>(in), {}) == bytes)
                return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const snq::fuzz::TempFolder folder;
    const std::string_view bytes = snq::fuzz::bytes(data, size);
    if (auto value = plist::parse(bytes))
        writesBackStably(*value);

    // The history as loaded at start.
    const fs::path history = folder.path() / "history.plist";
    std::ofstream(history, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    {
        snq::WebHistory store;
        store.loadFromFile(history);
        SNQ_FUZZ_CHECK(holdsBytes(folder.path(), "history.plist", bytes)); // kept or set aside
    }

    // The preferences as read at start, then a setting changed: the user's file survives.
    const fs::path preferences = folder.path() / "org.sonquill.Sonquill.plist";
    std::ofstream(preferences, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    {
        snq::Defaults defaults(preferences);
        defaults.stringForKey("DownloadPath");
        defaults.setInteger("LameBitrate", 192);
        SNQ_FUZZ_CHECK(defaults.integerForKey("LameBitrate") == 192);
        auto stored = plist::readFile(preferences);
        SNQ_FUZZ_CHECK(stored && stored->find("LameBitrate") &&
                       stored->find("LameBitrate")->toInteger() == 192);
        // Either the file was read (and its other keys kept) or it lies aside unchanged.
        const bool read = plist::parse(bytes) && plist::parse(bytes)->is<plist::Dict>();
        SNQ_FUZZ_CHECK(read || holdsBytes(folder.path(), "org.sonquill.Sonquill.plist", bytes));
    }
    folder.clear();
    return 0;
}
