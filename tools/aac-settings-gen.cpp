// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time generator of the standard AAC export settings files: one "<rate>.<channels>.
// <quality>.dat" for every combination the AAC preference pane offers, and "3gpp.standard.dat".
// Usage: aac-settings-gen OUTPUT_FOLDER
#include "aacwrap/AACSettingsFile.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Creates the output folder and writes each settings file into it. A failed file does not end the
// run: the others are still tried, and the exit status is 1 if any of them failed, 2 if the
// argument count is wrong.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code ec;
    // This overload reports failure through ec instead of throwing, so the run goes on to emit,
    // which names each file that can't be written.
    std::filesystem::create_directories(folder, ec);

    const auto emit = [&](const std::string& name, const snq::AACSettings& settings) {
        std::string error;
        const auto file = folder / (name + std::string(snq::AACSettingsFile::kExtension));
        if (!snq::AACSettingsFile::writeAtomically(file, settings, &error)) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
            return false;
        }
        return true;
    };

    bool ok = true;
    for (const int rate : snq::AACSettingsFile::kStandardBitRates)
        for (const int channels : {2, 1})
            for (const auto quality :
                 {snq::AACSettings::Quality::Better, snq::AACSettings::Quality::Best}) {
                snq::AACSettings settings;
                settings.bitRate = rate;
                settings.channels = channels;
                settings.quality = quality;
                // emit stands left of && so that it runs even when ok is already false; the other
                // order would skip every file after the first failure. The name comes from the
                // settings as chosen, the contents from effective().
                ok = emit(snq::AACSettingsFile::standardName(settings),
                          snq::AACSettingsFile::effective(settings)) &&
                     ok;
            }
    ok = emit(std::string(snq::AACSettingsFile::k3GPPStandardName),
              snq::AACSettingsFile::standard3GPP()) &&
         ok;
    return ok ? 0 : 1;
}
