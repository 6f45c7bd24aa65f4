// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap, the AAC export helper program started by Sonquill:
//   file mode       aacwrap -f INPUT.aiff -s SETTINGS -x m4a|3gpp [-u GUID] [-d] [-b]
//   stream mode     aacwrap -r -f OUTPUT -s SETTINGS -x m4a|3gpp [-b] [-i s16] [-e b]
//                   (PCM on stdin: float samples, or 16-bit ones with "-i s16"; "-e b" when
//                   they are big-endian)
//   configure mode  aacwrap -c -x m4a|3gpp
// Exit status 0, except -2 (254) after a failed file-mode conversion. Bad arguments make it do
// nothing and exit 0.
#include "platform/core/NotificationCenter.h"
#include "aacwrap/AACExport.h"
#include "aacwrap/AACSettingsDialog.h"
#include "aacwrap/MP4Converter.h"
#include "aacwrap/ProcExporter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTerminatedNotification = "aacwrapTerminated";

struct Arguments {
    bool bookmarkable = false;
    bool configure = false;
    bool deleteInput = false;
    bool stream = false;
    bool bigEndian = false;
    bool int16 = false;
    std::optional<std::string> file;
    std::optional<std::string> settings;
    std::optional<std::string> guid;
    std::string type;
};

Arguments parse(int argc, char** argv) {
    Arguments a;
    opterr = 0; // the one message below replaces getopt's own
    int option;
    while ((option = getopt(argc, argv, "bds:f:u:x:cre:i:")) != -1) {
        switch (option) {
        case 'b':
            a.bookmarkable = true;
            break;
        case 'c':
            a.configure = true;
            break;
        case 'd':
            a.deleteInput = true;
            break;
        case 'e':
            a.bigEndian = std::strcmp(optarg, "b") == 0;
            break;
        case 'i':
            a.int16 = std::strcmp(optarg, "s16") == 0;
            break;
        case 'f':
            a.file = optarg;
            break;
        case 'r':
            a.stream = true;
            break;
        case 's':
            a.settings = optarg;
            break;
        case 'u':
            a.guid = optarg;
            break;
        case 'x':
            a.type = optarg;
            break;
        default:
            std::puts("no usage information yet");
            std::fflush(stdout);
            break;
        }
    }
    return a;
}

// The configure dialog, or, for tests, SNQ_AACWRAP_CONFIGURE_ACCEPT: "1" accepts the settings
// as shown and "0" cancels, without a display.
std::optional<snq::AACSettings> editSettings(const snq::AACSettings& shown, std::string_view type) {
    if (const char* answer = std::getenv("SNQ_AACWRAP_CONFIGURE_ACCEPT");
        answer != nullptr && *answer != '\0') {
        if (std::strcmp(answer, "1") == 0)
            return shown;
        return std::nullopt;
    }
    return snq::AACSettingsDialog::run(shown, type);
}

int fileMode(const Arguments& a) {
    const fs::path input(*a.file);
    fs::path output = input;
    output.replace_extension(a.type);

    auto& converter = snq::MP4Converter::sharedInstance();
    const bool ok = converter.convertFrom(
        input, output,
        a.type == "3gpp" ? snq::MP4Converter::kEncoder3GPP : snq::MP4Converter::kEncoderMPEG4,
        fs::path(*a.settings), a.guid.value_or(std::string()), a.bookmarkable);
    if (ok && a.deleteInput) {
        std::error_code ec;
        fs::remove(input, ec);
    }
    // The program waits for this (or for the process's end) before it looks at the result.
    snq::NotificationCenter::shared().post(kTerminatedNotification, a.guid.value_or(std::string()));
    return ok ? 0 : -2;
}

int streamMode(const Arguments& a) {
    snq::ProcExporter exporter;
    snq::ProcExporter::SourceInfo info;
    info.output = *a.file;
    info.atom = *a.settings;
    info.aacBookmarkable = a.bookmarkable;
    info.bigEndian = a.bigEndian;
    info.int16 = a.int16;
    exporter.setSourceInfo(std::move(info));
    exporter.setExportQTFileType(a.type == "3gpp" ? snq::ProcExporter::k3GPP
                                                  : snq::ProcExporter::kMPEG4);
    exporter.setStandardInput(STDIN_FILENO);
    exporter.run();
    exporter.waitUntilFinished();
    return 0;
}

int configureMode(const Arguments& a) {
    snq::MP4Converter::sharedInstance().configureExporter(
        a.type == "3gpp" ? "3gpp" : "mpg4", snq::AACExport::customSettingsPath(a.type),
        editSettings);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The libraries' notes (muxer warnings, encoder statistics) are not for the program's log.
    av_log_set_level(AV_LOG_ERROR);
    const Arguments a = parse(argc, argv);
    if (a.type != "m4a" && a.type != "3gpp")
        return 0;
    if (a.configure)
        return configureMode(a);
    if (!a.file || !a.settings)
        return 0;
    return a.stream ? streamMode(a) : fileMode(a);
}
