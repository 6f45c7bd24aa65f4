// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-remote: sends one scripting command to the front Sonquill instance (the owner of
// org.sonquill.Sonquill on the session bus) and prints its answer. What cron jobs, the calendar
// launcher, the desktop file's actions and the user's own scripts use to drive Sonquill.
//
//   sonquill-remote COMMAND [--KEY VALUE ...]
//
// Exit status: 0 done, 1 no instance is running (or no session bus), 2 a malformed call (or
// arguments the instance refused), 3 the command failed in the instance.
#include "platform/core/GLibPtr.h"
#include "remote/FindStationsCommand.h"
#include "remote/RemoteDateTime.h"
#include "remote/SNQApplication.h"
#include "remote/ScriptingCommands.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum ExitStatus { kDone = 0, kNoInstance = 1, kMalformed = 2, kFailed = 3 };

using snq::GCharPtr;
using snq::GErrorPtr;
using snq::GVariantPtr;
using ConnectionPtr = snq::GObjectPtr<GDBusConnection>;

enum class Kind { Text, Boolean, Integer };
struct Key {
    const char* name;
    Kind kind;
    const char* placeholder;
};

// The argument keys of the scripting commands ("closewindow" is passed on with a schedule).
const Key kKeys[] = {
    {"snqid", Kind::Text, "ID"},
    {"value", Kind::Boolean, "true|false"},
    {"toURL", Kind::Text, "URL"},
    {"fromDate", Kind::Text, "DATE"},
    {"toDate", Kind::Text, "DATE"},
    {"timezone", Kind::Text, "DATE"},
    {"deltadate", Kind::Text, "DATE"},
    {"offset", Kind::Integer, "SECONDS"},
    {"formatstring", Kind::Boolean, "true|false"},
    {"broadcastername", Kind::Text, "NAME"},
    {"showname", Kind::Text, "NAME"},
    {"djname", Kind::Text, "NAME"},
    {"closewindow", Kind::Boolean, "true|false"},
};

void printUsage(std::FILE* to) {
    std::fprintf(to, "usage: sonquill-remote COMMAND [--KEY VALUE ...]\n\n"
                     "Sends one command to the front Sonquill instance and prints its answer.\n\n"
                     "Commands:\n ");
    int column = 1;
    for (const auto& command : snq::ScriptingCommands::commands()) {
        int width = static_cast<int>(std::string_view(command.name).size()) + 1;
        if (column + width > 78) {
            std::fprintf(to, "\n ");
            column = 1;
        }
        std::fprintf(to, " %s", command.name);
        column += width;
    }
    std::fprintf(to, "\n\nKeys:\n");
    for (const auto& key : kKeys)
        std::fprintf(to, "  --%s %s\n", key.name, key.placeholder);
    std::fprintf(
        to, "\nDATE is written \"%%Y%%m%%d %%H%%M%%S %%Z\", such as \"20070115 210000 GMT\" or\n"
            "\"20070115 220000 Europe/Berlin\". --snqid ID sends the command on to the "
            "instance ID\n(see snqIDs).\n\n"
            "Exit status: 0 done, 1 no instance running, 2 malformed call, 3 command failed.\n\n"
            "sonquill-remote findStations [--name TEXT] [--tag TEXT] [--countrycode CC]\n"
            "  [--language TEXT] [--codec NAME] [--minbitrate KBPS] [--https true|false]\n"
            "  [--order votes|clicks|name] [--limit N] [--offset N]\n"
            "searches the station directory and prints \"name<TAB>stream<TAB>station id\" lines;\n"
            "connectToURL --toURL station:<station id> plays one.\n");
}

int malformed(const std::string& why) {
    std::fprintf(stderr, "sonquill-remote: %s\n\n", why.c_str());
    printUsage(stderr);
    return kMalformed;
}

const Key* findKey(std::string_view name) {
    for (const auto& key : kKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

std::optional<gint64> parseInteger(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return std::nullopt;
    return static_cast<gint64>(value);
}

// The session bus to use. From cron neither the address nor the runtime folder is set, but the
// user's bus still lives at its usual place; without one, GLib would try to autolaunch a bus
// through X11, which would find no instance and leave a daemon behind.
bool findSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
        return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
    std::string socket = "/run/user/" + std::to_string(::getuid()) + "/bus";
    struct stat info {};
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
}

void printAnswer(GVariant* reply) {
    if (g_variant_n_children(reply) == 0)
        return;
    GVariantPtr answer(g_variant_get_child_value(reply, 0));
    if (g_variant_is_of_type(answer.get(), G_VARIANT_TYPE_VARIANT))
        answer.reset(g_variant_get_variant(answer.get()));
    GVariant* value = answer.get();
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        std::printf("%s\n", g_variant_get_boolean(value) ? "true" : "false");
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        std::printf("%s\n", g_variant_get_string(value, nullptr));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(d)"))) {
        // A date: written in this machine's zone.
        double seconds = 0;
        g_variant_get(value, "(d)", &seconds);
        std::printf("%s\n", snq::RemoteDateTime::formatCalendarDate(seconds).c_str());
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* item = nullptr;
        while (g_variant_iter_next(&iter, "&s", &item))
            std::printf("%s\n", item);
    } else {
        const GCharPtr text(g_variant_print(value, FALSE));
        std::printf("%s\n", text.get());
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2)
        return malformed("no command given");
    std::string commandName = argv[1];
    if (commandName == "--help" || commandName == "-h") {
        printUsage(stdout);
        return kDone;
    }
    // Answered here, from the station directory: no instance needs to run.
    if (commandName == "findStations")
        return snq::runFindStationsCommand(argc - 2, argv + 2, stdout, stderr);
    if (snq::ScriptingCommands::findCommand(commandName) == nullptr)
        return malformed("unknown command \"" + commandName + "\"");

    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    std::vector<std::string> seen;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) != 0) {
            g_variant_builder_clear(&arguments);
            return malformed("expected --KEY before \"" + word + "\"");
        }
        std::string name = word.substr(2);
        std::string text;
        if (auto equals = name.find('='); equals != std::string::npos) {
            text = name.substr(equals + 1);
            name.erase(equals);
        } else if (i + 1 < argc) {
            text = argv[++i];
        } else {
            g_variant_builder_clear(&arguments);
            return malformed("--" + name + " needs a value");
        }
        const Key* key = findKey(name);
        std::string problem;
        if (key == nullptr)
            problem = "unknown key --" + name;
        else if (std::find(seen.begin(), seen.end(), name) != seen.end())
            problem = "--" + name + " given twice";
        else if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            problem = "--" + name + " is not valid UTF-8 text";
        if (problem.empty()) {
            seen.push_back(name);
            GVariant* value = nullptr;
            switch (key->kind) {
            case Kind::Text:
                value = g_variant_new_string(text.c_str());
                break;
            case Kind::Boolean:
                if (text == "true" || text == "false")
                    value = g_variant_new_boolean(text == "true");
                else
                    problem = "--" + name + " takes true or false, not \"" + text + "\"";
                break;
            case Kind::Integer:
                if (auto number = parseInteger(text))
                    value = g_variant_new_int64(*number);
                else
                    problem = "--" + name + " takes a whole number, not \"" + text + "\"";
                break;
            }
            if (value != nullptr)
                g_variant_builder_add(&arguments, "{sv}", key->name, value);
        }
        if (!problem.empty()) {
            g_variant_builder_clear(&arguments);
            return malformed(problem);
        }
    }
    GVariant* parameters = g_variant_new("(a{sv})", &arguments);

    if (!findSessionBus()) {
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr,
                     "sonquill-remote: no session bus, so no Sonquill instance is running\n");
        return kNoInstance;
    }
    GError* raw = nullptr;
    ConnectionPtr connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!connection) {
        GErrorPtr error(raw);
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr, "sonquill-remote: session bus not reachable (%s)\n",
                     error ? error->message : "unknown error");
        return kNoInstance;
    }

    raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), snq::SNQApplication::kFrontBusName, snq::SNQApplication::kObjectPath,
        snq::ScriptingCommands::kInterface, commandName.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &raw));
    if (!reply) {
        GErrorPtr error(raw);
        const GCharPtr remoteName(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
        if (error)
            g_dbus_error_strip_remote_error(error.get());
        const char* message = error ? error->message : "unknown error";
        if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))) {
            std::fprintf(stderr, "sonquill-remote: no Sonquill instance is running\n");
            return kNoInstance;
        }
        std::string name = remoteName ? remoteName.get() : "";
        if (name == snq::ScriptingCommands::kInvalidArgs ||
            name == "org.freedesktop.DBus.Error.UnknownMethod") {
            std::fprintf(stderr, "sonquill-remote: %s: %s\n", commandName.c_str(), message);
            return kMalformed;
        }
        std::fprintf(stderr, "sonquill-remote: %s failed: %s\n", commandName.c_str(), message);
        return kFailed;
    }
    printAnswer(reply.get());
    return std::fflush(stdout) == 0 ? kDone : kFailed;
}
