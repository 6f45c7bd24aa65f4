// SPDX-License-Identifier: GPL-3.0-or-later
// The AAC settings reader: any text either is refused or reads as valid settings that write
// and read back the same (parse, format, parse gives equal settings).
#include "FuzzCheck.h"
#include "aacwrap/AACSettingsFile.h"

using snq::AACSettingsFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = snq::fuzz::bytes(data, size);
    std::string error;
    if (auto settings = AACSettingsFile::parse(text, &error)) {
        SNQ_FUZZ_CHECK(AACSettingsFile::isValid(*settings));
        const std::string written = AACSettingsFile::format(*settings);
        auto again = AACSettingsFile::parse(written, &error);
        SNQ_FUZZ_CHECK(again.has_value());
        SNQ_FUZZ_CHECK(*again == *settings);
    } else {
        SNQ_FUZZ_CHECK(!error.empty());
    }
    // The same text taken as the name of a standard setting (what the program asks aacwrap for).
    if (auto standard = AACSettingsFile::fromStandardName(text)) {
        SNQ_FUZZ_CHECK(AACSettingsFile::isValid(*standard));
        SNQ_FUZZ_CHECK(AACSettingsFile::standardName(*standard) == text);
    }
    return 0;
}
