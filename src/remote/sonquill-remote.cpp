// SPDX-License-Identifier: GPL-3.0-or-later
// sonquill-remote: sends one scripting command to the front Sonquill instance (the owner of
// org.sonquill.Sonquill on the session bus) and prints its answer. What cron jobs, the calendar
// launcher, the desktop file's actions and the user's own scripts use to drive Sonquill.
//
//   sonquill-remote COMMAND [--KEY VALUE ...]
//   sonquill-remote help [COMMAND]      what the commands do and which keys they take
//
// Exit status: 0 done, 1 no instance is running (or no session bus), 2 a malformed call (or
// arguments the instance refused), 3 the command failed in the instance.
#include "platform/core/GLibPtr.h"
#include "platform/core/Resources.h"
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

// Scripts test these numbers, and the usage text in printDateAndStatus and in the startRecording
// entry spells them out, so a changed value must be changed there too.
enum ExitStatus { kDone = 0, kNoInstance = 1, kMalformed = 2, kFailed = 3 };

using snq::GCharPtr;
using snq::GErrorPtr;
using snq::GVariantPtr;
using ConnectionPtr = snq::GObjectPtr<GDBusConnection>;

// Decides how main checks the typed text and which D-Bus type it is sent as: Text as a string,
// Boolean as a boolean, Integer as a signed 64-bit number.
enum class Kind { Text, Boolean, Integer };
// The name is matched exactly, case included, and is sent unchanged as the dictionary key.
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

// What each command does and the keys it reads, for --help and "help COMMAND". Every command
// also takes --snqid. The order is the one a user reads best, not the bus interface's.
struct CommandHelp {
    const char* name;
    // Never null: both printing places look at its first character, and an empty string means
    // there are no further keys to show.
    const char* keys; // the keys besides --snqid, as they are written on the command line
    // Lines are separated by a newline with none needed at the end, because printIndented ends
    // each line itself.
    const char* summary;
};
// This table feeds the help texts alone. Whether a command may be sent is decided by
// ScriptingCommands::findCommand, so a new bus command needs an entry here as well or "help
// COMMAND" calls it unknown.
const CommandHelp kCommandHelp[] = {
    {"connectToURL", "--toURL URL",
     "Opens a browser window when none is open and loads the address in the front one. An\n"
     "address as typed (\"radio.example.org/live\") gets http:// put in front; http, https,\n"
     "mms, rtsp, rtmp and webcal addresses are accepted."},
    {"startRecording", "[--broadcastername NAME] [--showname NAME] [--djname NAME]",
     "Starts recording what the instance plays, naming the files after the names given.\n"
     "Prints nothing; exit status 3 when the recording could not start."},
    {"stopRecording", "", "Stops the recording; its last file is handed to the encoder."},
    {"splitNow", "", "Starts a new file (track) of the running recording at once."},
    {"mute", "--value true|false",
     "Silences the speakers (true) or lets them play again (false); what is recorded\n"
     "is not silenced."},
    {"scheduleRecording",
     "--fromDate DATE --toDate DATE [--broadcastername NAME] [--showname NAME]\n"
     "[--djname NAME] [--closewindow true|false]",
     "Records from fromDate to toDate in an instance that is free (one that does not\n"
     "play, record or wait for another schedule). Prints true when an instance took it,\n"
     "false when it was busy. closewindow closes the browser window at the end."},
    {"reserveForScheduling", "",
     "Reserves the instance for a schedule when it is free. Prints true when it was free\n"
     "and is now reserved, else false."},
    {"isRecording", "", "Prints true while the instance records, else false."},
    {"isPlaying", "", "Prints true while a player of the instance plays, else false."},
    {"isMute", "", "Prints true while the speakers are silenced, else false."},
    {"isScheduled", "", "Prints true while a schedule waits or records, else false."},
    {"computeDateTime",
     "--timezone DATE [--deltadate DATE] [--offset SECONDS] [--formatstring true|false]",
     "Date arithmetic for scripts: the time given by timezone, plus offset seconds, or\n"
     "the difference to deltadate. Prints a DATE, or with formatstring true the date as\n"
     "text in the zone of timezone."},
    {"snqIDs", "", "Prints the ID of every running instance, one per line, oldest first."},
    {"findStations",
     "[--name TEXT] [--tag TEXT] [--countrycode CC] [--language TEXT] [--codec NAME]\n"
     "[--minbitrate KBPS] [--https true|false] [--order votes|clicks|name] [--limit N]\n"
     "[--offset N]",
     "Searches the station directory (no instance needs to run) and prints one\n"
     "\"name<TAB>stream<TAB>station id\" line per station; connectToURL --toURL\n"
     "station:<station id> plays one."},
    {"newSNQ", "", "Starts another instance of Sonquill."},
    {"showDownloads", "", "Shows the folder of the recordings in the file manager."},
    {"showPreferences", "", "Opens the preferences window."},
    {"terminateSNQ", "", "Quits the instance (recordings running are stopped and kept)."},
};

// The match is exact and case-sensitive; nullptr means no entry, which main turns into an "unknown
// command" message.
const CommandHelp* findHelp(std::string_view name) {
    for (const auto& help : kCommandHelp)
        if (name == help.name)
            return &help;
    return nullptr;
}

// Writes text indented by `indent` spaces on each line.
void printIndented(std::FILE* to, std::string_view text, int indent) {
    // Takes one line off the front per round. "ab\ncd" prints "ab", drops three characters, then
    // prints "cd"; an empty text prints nothing at all.
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The view is not terminated at the end of a line, so the precision limits what is
        // printed. Padding an empty string to the width `indent` yields the spaces, and none for
        // 0.
        std::fprintf(to, "%*s%.*s\n", indent, "", static_cast<int>(text.substr(0, end).size()),
                     text.data());
        // The last line has no newline. Without this exit, npos + 1 would wrap round to 0, nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

void printCommandHelp(std::FILE* to, const CommandHelp& help) {
    std::fprintf(to, "  %s\n", help.name);
    if (*help.keys != '\0')
        printIndented(to, help.keys, 6);
    printIndented(to, help.summary, 6);
}

// The text is itself a format string, so each percent sign of the date pattern is doubled to be
// printed once.
void printDateAndStatus(std::FILE* to) {
    std::fprintf(
        to, "DATE is written \"%%Y%%m%%d %%H%%M%%S %%Z\", such as \"20070115 210000 GMT\" or\n"
            "\"20070115 220000 Europe/Berlin\". --snqid ID (any command) sends the command on to\n"
            "the instance ID (see snqIDs). A key's value may also follow an equals sign:\n"
            "--toURL=URL.\n\n"
            "Exit status: 0 done, 1 no instance running, 2 malformed call, 3 command failed.\n");
}

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: sonquill-remote COMMAND [--KEY VALUE ...]\n"
                 "       sonquill-remote help [COMMAND]\n\n"
                 "Sends one command to the front Sonquill instance (the one started first) and\n"
                 "prints its answer.\n\n"
                 "Commands:\n");
    for (const auto& help : kCommandHelp)
        printCommandHelp(to, help);
    std::fprintf(to, "\n");
    printDateAndStatus(to);
    std::fprintf(to, "\nSee sonquill-remote(1) for examples.\n");
}

// Returns the exit status so that main can report and leave in one statement. It writes to stderr,
// which keeps stdout free for answers that scripts read, and passes the reason as an argument, so
// percent signs typed by the user print as they are.
int malformed(const std::string& why) {
    std::fprintf(stderr,
                 "sonquill-remote: %s\n"
                 "usage: sonquill-remote COMMAND [--KEY VALUE ...]\n"
                 "Try \"sonquill-remote --help\" for the commands and their keys.\n",
                 why.c_str());
    return kMalformed;
}

// The pointer refers to the static table, so main may keep using it after the parsed name is gone.
// nullptr means an unknown key.
const Key* findKey(std::string_view name) {
    for (const auto& key : kKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

// Accepts a decimal number that fills the whole text: "-3600" gives -3600, while "90s" is refused
// because parsing stops at the "s". Numbers beyond 64 bits are refused as well, not clamped.
std::optional<gint64> parseInteger(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but does not reset it on success, so an older error would
    // otherwise make a good number look bad.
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
    // An address already in the environment wins and is not checked here; a wrong one shows up
    // later, when main connects. An empty variable counts as unset.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // GLib looks for "bus" in this folder by itself, so it is enough to see that the socket
    // exists. The error_code overload makes a failed lookup answer false instead of throwing.
    if (runtime != nullptr && *runtime != '\0')
        return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
    // For user 1000 this is /run/user/1000/bus. The address is put into the environment because
    // GLib reads it from there, so this function has to run before g_bus_get_sync.
    std::string socket = "/run/user/" + std::to_string(::getuid()) + "/bus";
    struct stat info {};
    // lstat does not follow symbolic links, so a link at this place is refused; the entry itself
    // must be a socket that belongs to this user.
    if (::lstat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    return true;
}

// Chooses the output form by the type of the value that arrived, not by the command's name, so a
// new command with one of these types needs no change here. The reply stays owned by the caller.
void printAnswer(GVariant* reply) {
    // A command without an answer returns an empty tuple; nothing is printed, not even a blank
    // line.
    if (g_variant_n_children(reply) == 0)
        return;
    GVariantPtr answer(g_variant_get_child_value(reply, 0));
    // The answer may come wrapped in a variant; one layer is taken off. The inner value is fetched
    // with its own reference before reset releases the wrapper.
    if (g_variant_is_of_type(answer.get(), G_VARIANT_TYPE_VARIANT))
        answer.reset(g_variant_get_variant(answer.get()));
    // Borrowed from `answer`, which must therefore live until the end of the function.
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
        // Prints one item per line, and nothing for an empty array. "&s" lends the string from the
        // array instead of copying it, so the items must not be freed.
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* item = nullptr;
        while (g_variant_iter_next(&iter, "&s", &item))
            std::printf("%s\n", item);
    } else {
        // Any other type is printed in GVariant text form without type annotations. GLib allocates
        // that text, hence the owning pointer.
        const GCharPtr text(g_variant_print(value, FALSE));
        std::printf("%s\n", text.get());
    }
}

} // namespace

// Commands that need no instance are answered first. For the rest, the whole command line is
// checked before the bus is touched, so a malformed call gives status 2 even when no instance is
// running.
int main(int argc, char* argv[]) {
    if (argc < 2)
        return malformed("no command given");
    std::string commandName = argv[1];
    if (commandName == "--help" || commandName == "-h" || (commandName == "help" && argc == 2)) {
        printUsage(stdout);
        return kDone;
    }
    if (commandName == "help") {
        // Exactly one word may follow "help"; with more, the lookup is skipped and the message
        // below says so.
        const CommandHelp* help = argc == 3 ? findHelp(argv[2]) : nullptr;
        if (help == nullptr)
            return malformed(argc == 3 ? "unknown command \"" + std::string(argv[2]) + "\""
                                       : "help takes one command");
        // The space before the keys is printed only when there are keys, so isMute gives "isMute
        // [--snqid ID]" without a double space.
        std::printf("Usage: sonquill-remote %s%s%s [--snqid ID]\n\n", help->name,
                    *help->keys != '\0' ? " " : "", help->keys);
        printIndented(stdout, help->summary, 0);
        std::printf("\n");
        printDateAndStatus(stdout);
        return kDone;
    }
    if (commandName == "--version") {
        std::printf("sonquill-remote (Sonquill) %s (build %s)\n",
                    snq::resources::shortVersionString().c_str(),
                    snq::resources::bundleVersion().c_str());
        return kDone;
    }
    // Answered here, from the station directory: no instance needs to run.
    if (commandName == "findStations")
        return snq::runFindStationsCommand(argc - 2, argv + 2, stdout, stderr);
    // Catches a mistyped command without a running instance. The name later becomes the D-Bus
    // method name of the call, where GLib requires a valid member name.
    if (snq::ScriptingCommands::findCommand(commandName) == nullptr)
        return malformed("unknown command \"" + commandName + "\"");

    // Holds memory until it is either cleared or consumed by g_variant_new below, so each early
    // return from the loop has to clear it first.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // A vardict built this way would accept the same key twice, so the names already used are
    // remembered here and a repeat is refused.
    std::vector<std::string> seen;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // Looks for the dashes at position 0 alone; dashes further inside the word do not make it
        // a key.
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
            // The next word is taken whatever it looks like, which lets "--offset -60" through as
            // a negative number. Advancing `i` keeps the word from being read as a key.
            text = argv[++i];
        } else {
            g_variant_builder_clear(&arguments);
            return malformed("--" + name + " needs a value");
        }
        const Key* key = findKey(name);
        // Collects the first thing wrong with this key so that clearing and reporting happen in
        // one place below. The UTF-8 test must come before the value is built, because
        // g_variant_new_string requires valid UTF-8.
        std::string problem;
        if (key == nullptr)
            problem = "unknown key --" + name;
        else if (std::find(seen.begin(), seen.end(), name) != seen.end())
            problem = "--" + name + " given twice";
        else if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            problem = "--" + name + " is not valid UTF-8 text";
        if (problem.empty()) {
            seen.push_back(name);
            // Stays null when the text does not fit the kind, and then nothing is added. A new
            // value is floating, and the builder takes it over when it is added.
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
    // Consumes the builder, which must not be cleared after this. The result is floating: the bus
    // call takes it over, and the exits before that call have to release it themselves.
    GVariant* parameters = g_variant_new("(a{sv})", &arguments);

    if (!findSessionBus()) {
        // A floating value has no owner yet; sinking it first turns it into a normal reference,
        // which the unref then frees.
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr,
                     "sonquill-remote: no session bus, so no Sonquill instance is running\n");
        return kNoInstance;
    }
    GError* raw = nullptr;
    ConnectionPtr connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!connection) {
        // Takes ownership of the error so that it is freed on return; its message is printed
        // before that.
        GErrorPtr error(raw);
        g_variant_unref(g_variant_ref_sink(parameters));
        std::fprintf(stderr, "sonquill-remote: session bus not reachable (%s)\n",
                     error ? error->message : "unknown error");
        return kNoInstance;
    }

    // GLib requires the error location to be null on entry to a call.
    raw = nullptr;
    // Blocks until the answer or GLib's default timeout (-1). NO_AUTO_START keeps the bus from
    // launching a program just to answer, so a missing instance is reported as an error. No reply
    // type is demanded, since printAnswer sorts the types out.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection.get(), snq::SNQApplication::kFrontBusName, snq::SNQApplication::kObjectPath,
        snq::ScriptingCommands::kInterface, commandName.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &raw));
    if (!reply) {
        GErrorPtr error(raw);
        // Must be read before the strip below: for errors GLib knows, the remote name is taken
        // from the prefix of the message that stripping removes.
        const GCharPtr remoteName(error ? g_dbus_error_get_remote_error(error.get()) : nullptr);
        if (error)
            g_dbus_error_strip_remote_error(error.get());
        const char* message = error ? error->message : "unknown error";
        // Both codes mean that nobody owns the bus name, so they give status 1 instead of counting
        // as a failed command.
        if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))) {
            std::fprintf(stderr, "sonquill-remote: no Sonquill instance is running\n");
            return kNoInstance;
        }
        // Empty when the error arose on this side, such as a timeout; such errors end in kFailed
        // below.
        std::string name = remoteName ? remoteName.get() : "";
        // An unknown method here means that the command passed findCommand in this program but the
        // running instance does not offer it. Like refused arguments, this counts as a malformed
        // call.
        if (name == snq::ScriptingCommands::kInvalidArgs ||
            name == "org.freedesktop.DBus.Error.UnknownMethod") {
            std::fprintf(stderr, "sonquill-remote: %s: %s\n", commandName.c_str(), message);
            return kMalformed;
        }
        std::fprintf(stderr, "sonquill-remote: %s failed: %s\n", commandName.c_str(), message);
        return kFailed;
    }
    printAnswer(reply.get());
    // Output to a pipe or file is buffered, so a write error such as a full disk may show only at
    // the flush. Status 3 then tells the script that the answer is incomplete, although the
    // instance has already carried out the command.
    return std::fflush(stdout) == 0 ? kDone : kFailed;
}
