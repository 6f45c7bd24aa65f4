// SPDX-License-Identifier: GPL-3.0-or-later
// The compiled script libraries of the program: share/sonquill/Scripts/<name>.scpt, found the
// same way in the build tree and the install tree. Reading a library and calling one of its
// handlers are the first steps every caller of the runner takes. Any thread.
#pragma once

#include "scripting/RunCompiledScript.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace snq {

class ScriptLibrary {
  public:
    static std::filesystem::path folder();
    // A library's file: <folder>/<name>.scpt for a bare name; a name holding a "/" is taken as
    // the path of a library file itself.
    static std::filesystem::path path(std::string_view name);

    // The compiled script descriptor of a library. A file that cannot be read gives a
    // descriptor without bytes (so that the load fails with errOSACorruptData) and `error`
    // says why.
    static ScriptDescriptor load(std::string_view name, std::string* error = nullptr);

    // Reads the library and runs the handler: the runner's status. When `message` is given it
    // receives what went wrong in words (the script's own message for a script error).
    static OSAStatus call(std::string_view name, const SubroutineEvent& event,
                          ScriptDescriptor* result = nullptr, std::string* message = nullptr,
                          ScriptCancellation* cancellation = nullptr);

    ScriptLibrary() = delete;
};

} // namespace snq
