// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PrefPaneBundle.h"

#include "platform/core/PropertyList.h"

#include <dlfcn.h>

namespace fs = std::filesystem;

namespace snq {

// The extension is appended to the string rather than set with replace_extension(), so a dot
// within the name survives.
fs::path PrefPaneBundle::interfaceFile() const {
    return resourceFolder / (mainNibFile + ".ui");
}

// The description is read and checked before the module is opened, because dlopen() already runs
// the module's initialisers. A pane with an incomplete description thus never executes code.
std::optional<PrefPaneBundle> PrefPaneBundle::load(const fs::path& modulePath,
                                                   const fs::path& descriptionFolder,
                                                   std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<PrefPaneBundle> {
        if (why != nullptr)
            *why = std::move(reason);
        return std::nullopt;
    };
    // With an error code, a path that cannot be examined counts as "not a file" instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(modulePath, ec))
        return fail("not a file");

    PrefPaneBundle bundle;
    bundle.modulePath = modulePath;
    bundle.resourceFolder = descriptionFolder;
    // The stem ties the two files together: a module LAME.so is described by LAME.plist.
    const fs::path description = descriptionFolder / (modulePath.stem().string() + ".plist");
    auto info = plist::readFile(description);
    if (!info || !info->is<plist::Dict>())
        return fail("no readable description " + description.string());
    // A missing key and a value without a text form both become an empty string, so the test below
    // catches either case.
    auto text = [&](const char* key) -> std::string {
        const plist::Value* v = info->find(key);
        return v != nullptr ? v->toString().value_or("") : std::string();
    };
    bundle.identifier = text("CFBundleIdentifier");
    bundle.name = text("CFBundleName");
    bundle.iconFile = text("NSPrefPaneIconFile");
    bundle.mainNibFile = text("NSMainNibFile");
    // The first empty entry in this order is the one reported. The interface file is not among
    // them since it has a default.
    for (const auto& [value, key] : {std::pair{&bundle.identifier, "CFBundleIdentifier"},
                                     std::pair{&bundle.name, "CFBundleName"},
                                     std::pair{&bundle.iconFile, "NSPrefPaneIconFile"}})
        if (value->empty())
            return fail(description.string() + " has no " + key);
    if (bundle.mainNibFile.empty())
        bundle.mainNibFile = modulePath.stem().string();

    // RTLD_NOW: a module that needs something the program lacks fails here, not at a later
    // call. RTLD_LOCAL: every module has the same entry point name.
    void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() may return null, from which a std::string must not be built.
        const char* error = ::dlerror();
        return fail(std::string("cannot be loaded: ") + (error != nullptr ? error : "?"));
    }
    ::dlerror();
    void* entry = ::dlsym(handle, kEntryPoint);
    // Only this failure closes the module again. On success the handle is dropped without
    // dlclose(), which keeps the entry point valid.
    if (entry == nullptr) {
        ::dlclose(handle);
        return fail(std::string("has no entry point ") + kEntryPoint);
    }
    bundle.principalClass = entry;
    return bundle;
}

} // namespace snq
