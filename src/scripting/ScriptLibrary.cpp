// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripting/ScriptLibrary.h"

#include "platform/core/Resources.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace snq {

namespace fs = std::filesystem;

// Finds compiled script files by name, reads them whole and hands them to the runner. A call goes
// through path for the file, load for its bytes and RunCompiledScript for the handler. A failed
// read does not stop that chain: it travels on as an empty descriptor, and its reason is kept
// aside until the runner has reported a status.
fs::path ScriptLibrary::folder() {
    return resources::shareDir() / "Scripts";
}

fs::path ScriptLibrary::path(std::string_view name) {
    if (name.find('/') != std::string_view::npos)
        return fs::path(name);
    return folder() / (std::string(name) + ".scpt");
}

ScriptDescriptor ScriptLibrary::load(std::string_view name, std::string* error) {
    const fs::path file = path(name);
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // Opening a folder for reading can succeed on Linux, so the stream state alone does not prove
    // that there is a file to read.
    if (!in || fs::is_directory(file, ec)) {
        if (error != nullptr)
            *error = "cannot read the script library \"" + file.string() +
                     "\": " + (in ? std::string("it is a folder") : std::strerror(errno));
        return ScriptDescriptor::compiledScript({});
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return ScriptDescriptor::compiledScript(std::move(bytes));
}

OSAStatus ScriptLibrary::call(std::string_view name, const SubroutineEvent& event,
                              ScriptDescriptor* result, std::string* message,
                              ScriptCancellation* cancellation) {
    std::string unreadable;
    const ScriptDescriptor script = load(name, &unreadable);
    ScriptDescriptor own;
    // The script's own error text is read from the result descriptor, so a caller that wants a
    // message but passed no result gets a local one to catch it.
    const OSAStatus status = RunCompiledScript(
        script, event, message != nullptr && result == nullptr ? &own : result, cancellation);
    if (message != nullptr && status != kScriptNoErr) {
        const ScriptDescriptor& answer = result != nullptr ? *result : own;
        if (status == errOSAScriptError)
            *message = answer.toText().value_or("");
        else if (!unreadable.empty())
            *message = unreadable;
        else
            *message = scriptStatusDescription(status);
    }
    return status;
}

} // namespace snq
