// SPDX-License-Identifier: GPL-3.0-or-later
// The remote-control argument checks. The input is the serialised a{sv} a command arrives with
// (GVariant's own wire form, any bytes); it goes through the same checks as on the bus. What
// they let through is what the commands promise: names usable as one folder name, addresses of
// an accepted scheme, dates that are dates; errors are short.
#include "FuzzCheck.h"
#include "platform/core/PlistVariant.h"
#include "remote/ScriptingCommands.h"

#include <glib.h>

#include <cstring>

using snq::ScriptingCommands;
namespace plist = snq::plist;

namespace {

void checkName(const plist::Dict& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end())
        return;
    const std::string* name = it->second.get<std::string>();
    SNQ_FUZZ_CHECK(name != nullptr);
    SNQ_FUZZ_CHECK(*name != "." && *name != "..");
    for (char c : *name)
        SNQ_FUZZ_CHECK(c != '/' && c != ':' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // GVariant reads serialised data in place and wants it aligned: a copy of our own.
    gpointer copy = g_memdup2(data, size);
    GVariant* variant = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, copy, size, FALSE, g_free, copy));
    const bool tooLarge = g_variant_get_size(variant) > ScriptingCommands::kMaxArgumentsBytes;
    plist::Dict arguments = tooLarge ? plist::Dict{} : snq::dictFromVariant(variant);
    g_variant_unref(variant);

    std::string error;
    if (!ScriptingCommands::checkArgumentSizes(arguments, &error)) {
        SNQ_FUZZ_CHECK(error.size() < 400);
        return 0;
    }
    plist::Dict names = arguments;
    error.clear();
    if (ScriptingCommands::cleanNames(names, &error)) {
        for (const char* key : {"broadcastername", "showname", "djname"})
            checkName(names, key);
    } else {
        SNQ_FUZZ_CHECK(!error.empty() && error.size() < 400);
    }

    plist::Dict schedule = arguments;
    error.clear();
    if (ScriptingCommands::parseScheduleDates(schedule, &error)) {
        SNQ_FUZZ_CHECK(schedule.find("fromDate")->second.is<plist::Date>());
        SNQ_FUZZ_CHECK(schedule.find("toDate")->second.is<plist::Date>());
    } else {
        SNQ_FUZZ_CHECK(!error.empty() && error.size() < 400);
    }

    error.clear();
    if (!ScriptingCommands::computeDateTime(arguments, &error))
        SNQ_FUZZ_CHECK(!error.empty() && error.size() < 400);

    if (auto it = arguments.find("toURL"); it != arguments.end())
        if (const std::string* url = it->second.get<std::string>();
            url && ScriptingCommands::isAcceptableURL(*url))
            for (char c : *url)
                SNQ_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    return 0;
}
