// SPDX-License-Identifier: GPL-3.0-or-later
#include "aacwrap/AACExport.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/Resources.h"
#include "aacwrap/AACSettingsFile.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace snq {
namespace {

// The standardized form of a path: absolute, without "." and ".." steps.
fs::path standardized(const fs::path& path) {
    // The error_code overload keeps a failure from throwing, for example when the current folder
    // is gone; the path is then normalised as it was given. lexically_normal() works on the text
    // alone, so symbolic links are not resolved and the file need not exist.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// A missing or unreachable path gives false instead of an exception, so callers can treat "not
// there" and "cannot tell" alike and go on to their fallback.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The extension is appended as text because the names contain dots themselves: "128.Stereo.Better"
// becomes "128.Stereo.Better.dat", where replace_extension() would have dropped ".Better".
fs::path standardResource(std::string_view name) {
    return resources::shareDir() / (std::string(name) + std::string(AACSettingsFile::kExtension));
}

} // namespace

fs::path AACExport::aacwrapPath() {
    return standardized(resources::libexecDir() / "aacwrap");
}

fs::path AACExport::applicationSupportFolder() {
    if (auto folder = findSystemFolderType(kApplicationSupportFolderType, kUserDomain))
        return *folder / "sonquill";
    // Without HOME the folder becomes "/.local/share/sonquill", so the result is still an absolute
    // path.
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "/") / ".local" / "share" / "sonquill";
}

fs::path AACExport::customSettingsPath(std::string_view type) {
    return applicationSupportFolder() / (std::string(type) + ".custom.dat");
}

std::optional<fs::path> AACExport::settingsPath(int encoderCode, bool customAACSettings,
                                                std::string_view aacSettingsName) {
    // For 3GPP the mere presence of the custom file decides; customAACSettings and aacSettingsName
    // are not looked at.
    if (encoderCode == kEncoder3GPP) {
        const fs::path custom = customSettingsPath("3gpp");
        return standardized(isFile(custom) ? custom
                                           : standardResource(AACSettingsFile::k3GPPStandardName));
    }
    if (encoderCode != kEncoderMP4AAC)
        return std::nullopt;
    // A custom setting that is switched on but has no file is not an error: control falls through
    // to the named standard setting.
    if (customAACSettings) {
        const fs::path custom = customSettingsPath("m4a");
        if (isFile(custom))
            return standardized(custom);
    }
    // Only a standard name is looked up, so the default cannot lead outside the resources.
    fs::path named;
    if (AACSettingsFile::fromStandardName(aacSettingsName))
        named = standardResource(aacSettingsName);
    // `named` is still empty when the name was refused, as "100.Stereo.Better" is because 100 is
    // not a standard bit rate. The fallback itself is not checked for existence, so a returned
    // path does not prove that the file is there.
    if (named.empty() || !isFile(named))
        named = standardResource(kFallbackSettingsName);
    return standardized(named);
}

std::vector<std::string> AACExport::fileModeArguments(const fs::path& input,
                                                      const fs::path& settings,
                                                      std::string_view guid, int encoderCode,
                                                      bool deleteAIFF, bool bookmarkable) {
    if (encoderCode != kEncoderMP4AAC && encoderCode != kEncoder3GPP)
        return {};
    // Each option and each value is an element of its own, so a path with spaces stays one
    // argument.
    std::vector<std::string> argv{aacwrapPath().string(),
                                  "-f",
                                  input.string(),
                                  "-s",
                                  settings.string(),
                                  "-u",
                                  std::string(guid),
                                  "-x",
                                  encoderCode == kEncoder3GPP ? "3gpp" : "m4a"};
    if (deleteAIFF)
        argv.emplace_back("-d");
    if (bookmarkable && encoderCode == kEncoderMP4AAC)
        argv.emplace_back("-b");
    return argv;
}

std::vector<std::string> AACExport::streamModeArguments(const fs::path& target,
                                                        const fs::path& settings,
                                                        bool bookmarkable) {
    std::vector<std::string> argv{aacwrapPath().string(), "-f", target.string(), "-s",
                                  settings.string(),      "-x", "m4a",           "-r"};
    if (bookmarkable)
        argv.emplace_back("-b");
    // These describe the incoming samples, not the result, so they stay the same whatever the
    // settings file says about rate or channels.
    argv.insert(argv.end(), {"-i", "s16", "-e", "b"});
    return argv;
}

std::vector<std::string> AACExport::configureArguments(std::string_view type) {
    return {aacwrapPath().string(), "-c", "-x", std::string(type)};
}

} // namespace snq
