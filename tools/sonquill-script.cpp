// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-script LIBRARY HANDLER [utxt:TEXT | TEXT:TEXT | shor:N ...]
// Runs one handler of a compiled script library, as the program itself does: LIBRARY is the
// name of a library in the program's Scripts folder (or the path of a .scpt file), HANDLER the
// handler's name, and each argument is typed as the handler expects it. A user's own scripts,
// the calendar launcher and the tests call library handlers this way.
// A list result is printed one item per line, any other result on one line.
// Exit status: 0 when the handler succeeded; 1 when it failed (the status and the script's
// message on standard error); 2 for a malformed call.
#include "scheduling/CalendarScriptModule.h"
#include "scripting/ScriptLibrary.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

using namespace snq;

namespace {

int usage(const char* complaint = nullptr) {
    if (complaint != nullptr)
        std::fprintf(stderr, "sonquill-script: %s\n", complaint);
    std::fprintf(stderr,
                 "usage: sonquill-script LIBRARY HANDLER [utxt:TEXT | TEXT:TEXT | shor:N ...]\n"
                 "  LIBRARY  a library of %s, or the path of a .scpt file\n"
                 "  shor:N   a whole number from -32768 to 32767\n",
                 ScriptLibrary::folder().c_str());
    return 2;
}

// The typed argument, or nullopt when it is malformed.
std::optional<ScriptDescriptor> parseArgument(std::string_view argument) {
    constexpr std::size_t kPrefix = 5; // "utxt:", "TEXT:", "shor:"
    if (argument.size() < kPrefix || argument[kPrefix - 1] != ':')
        return std::nullopt;
    const std::string_view type = argument.substr(0, kPrefix - 1);
    const std::string_view value = argument.substr(kPrefix);
    if (type == "utxt")
        return ScriptDescriptor::unicodeText(value);
    if (type == "TEXT")
        return ScriptDescriptor::text(value);
    if (type == "shor") {
        int number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
            number < std::numeric_limits<std::int16_t>::min() ||
            number > std::numeric_limits<std::int16_t>::max())
            return std::nullopt;
        return ScriptDescriptor::shortInteger(static_cast<std::int16_t>(number));
    }
    return std::nullopt;
}

void print(const ScriptDescriptor& value) {
    if (value.isNull())
        return;
    if (value.type() == typeAEList) {
        for (const ScriptDescriptor& item : value.items()) {
            if (item.type() == typeAEList) {
                // A nested list goes on one line, its items separated by tabs.
                std::string line;
                for (const ScriptDescriptor& inner : item.items())
                    line += (line.empty() ? "" : "\t") + inner.toText().value_or("");
                std::printf("%s\n", line.c_str());
            } else {
                std::printf("%s\n", item.toText().value_or("").c_str());
            }
        }
        return;
    }
    std::printf("%s\n", value.toText().value_or("").c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf(
            "Usage: sonquill-script LIBRARY HANDLER [utxt:TEXT | TEXT:TEXT | shor:N ...]\n\n"
            "Runs one handler of a script library as Sonquill does and prints its result\n"
            "(a list one item per line).\n\n"
            "  LIBRARY  a library of %s, or the path of a .scpt file\n"
            "  utxt:    Unicode text; TEXT: plain text\n"
            "  shor:N   a whole number from -32768 to 32767\n\n"
            "Exit status: 0 done, 1 the handler failed, 2 a malformed call.\n"
            "See sonquill-script(1).\n",
            ScriptLibrary::folder().c_str());
        return 0;
    }
    if (argc < 3)
        return usage();
    const std::string_view library = argv[1];
    const std::string_view handler = argv[2];
    if (library.empty() || handler.empty())
        return usage("the library and the handler must be named");
    CalendarScriptModule::install();

    SubroutineEvent event(handler);
    for (int i = 3; i < argc; ++i) {
        std::optional<ScriptDescriptor> argument = parseArgument(argv[i]);
        if (!argument) {
            const std::string complaint = "malformed argument \"" + std::string(argv[i]) + "\"";
            return usage(complaint.c_str());
        }
        event.add(std::move(*argument));
    }

    ScriptDescriptor result;
    std::string message;
    const OSAStatus status = ScriptLibrary::call(library, event, &result, &message);
    if (status != kScriptNoErr) {
        std::fprintf(stderr, "sonquill-script: %.*s of %.*s failed with status %d: %s\n",
                     static_cast<int>(handler.size()), handler.data(),
                     static_cast<int>(library.size()), library.data(), status, message.c_str());
        return 1;
    }
    print(result);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
