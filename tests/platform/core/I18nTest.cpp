// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/I18n.h"
#include "fixtures/TempDir.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A message catalogue in gettext's binary form, without hash table.
void writeCatalogue(const fs::path& file,
                    std::vector<std::pair<std::string, std::string>> entries) {
    // The header entry (empty key) declares the charset; keys must be sorted.
    entries.insert(entries.begin(), {"", "Content-Type: text/plain; charset=UTF-8\n"});
    // The count includes the header entry added above, so one pair from the caller gives n = 2.
    const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
    // Seven 32-bit words fill the first 28 bytes, and each table takes 8 bytes per entry, a length
    // and an offset. With n = 2 the tables start at 28 and 44 and the strings at 60.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t strings = translations + 8 * n;
    std::vector<std::uint32_t> words = {0x950412de, 0, n, originals, translations, 0, strings};
    std::string blob;
    std::vector<std::uint32_t> origTable, transTable;
    for (const auto& [key, value] : entries) {
        // Offsets count from the start of the file and are taken before the text is appended. The
        // length leaves out the NUL that follows each string: the empty key lands at 60 and "Disk
        // Error" at 61 with length 10.
        origTable.insert(origTable.end(),
                         {std::uint32_t(key.size()), strings + std::uint32_t(blob.size())});
        blob += key + '\0';
    }
    for (const auto& [key, value] : entries) {
        transTable.insert(transTable.end(),
                          {std::uint32_t(value.size()), strings + std::uint32_t(blob.size())});
        blob += value + '\0';
    }
    // The tables must follow the header in this order, because their positions were fixed before
    // they were filled.
    words.insert(words.end(), origTable.begin(), origTable.end());
    words.insert(words.end(), transTable.begin(), transTable.end());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
    out.write(blob.data(), std::streamsize(blob.size()));
}

} // namespace

TEST(I18n, EnglishTextIsTheKeyAndCataloguesComeFromThePrefix) {
    snq::test::TempDir prefix;
    const fs::path messages = prefix / "share/locale/de/LC_MESSAGES";
    fs::create_directories(messages);
    writeCatalogue(messages / "sonquill.mo", {{"Disk Error", "Plattenfehler"}});
    ::setenv("SNQ_PREFIX", prefix.path().c_str(), 1);
    ::setenv("LANGUAGE", "de", 1);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);

    // Prefix, language and locale are all set by now, so the lookup below can find the German
    // catalogue under the temporary prefix.
    snq::i18n::initialize();
    EXPECT_EQ(snq::i18n::localeDir(), prefix / "share/locale");
    EXPECT_STREQ(_("Disk Error"), "Plattenfehler");
    EXPECT_STREQ(_("Okay"), "Okay"); // untranslated texts stay English
}
