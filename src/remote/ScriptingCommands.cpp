// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/StationDirectoryJSON.h"
#include "remote/ScriptingCommands.h"

#include "browser/NavigationPolicy.h"

#include "support/MRWFStringExtensions.h"
#include "platform/core/GLibPtr.h"
#include "platform/core/PlistVariant.h"

#include "platform/core/Log.h"
#include "platform/core/MainThread.h"
#include "remote/RemoteDateTime.h"
#include "remote/SNQApplication.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace snq {
namespace {

// 65536 bytes: the limit for "toURL" as it arrives and again for the completed address, which may
// have grown by a scheme.
constexpr std::size_t kMaxURLLength = 64 * 1024;

// The interface as the bus sees it: every command takes its evaluated arguments as a{sv}.
std::string introspectionXml() {
    // Built from the command table, so a command added there is described on the bus without a
    // change here. It still needs its branch in dispatch or performHere to do anything.
    std::string xml = "<node><interface name='";
    xml += ScriptingCommands::kInterface;
    xml += "'>";
    for (const auto& command : ScriptingCommands::commands()) {
        xml += "<method name='";
        xml += command.name;
        xml += "'><arg name='arguments' type='a{sv}' direction='in'/>";
        // The declared answer has to match what dispatch returns, "(b)", "(v)" or "(as)", because
        // GDBus checks an answer's type against this description. A command with Answer::None
        // still gets an empty reply.
        switch (command.answer) {
        case ScriptingCommands::Answer::None:
            break;
        case ScriptingCommands::Answer::Boolean:
            xml += "<arg name='answer' type='b' direction='out'/>";
            break;
        case ScriptingCommands::Answer::DateOrText:
            xml += "<arg name='answer' type='v' direction='out'/>";
            break;
        case ScriptingCommands::Answer::IDList:
            xml += "<arg name='answer' type='as' direction='out'/>";
            break;
        }
        xml += "</method>";
    }
    xml += "</interface></node>";
    return xml;
}

// Null both for a missing key and for a value that is no text. The pointer leads into the
// dictionary and is good until that entry is changed or removed.
const std::string* stringArgument(const plist::Dict& dict, std::string_view key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : it->second.get<std::string>();
}

bool present(const plist::Dict& dict, std::string_view key) {
    auto it = dict.find(key);
    return it != dict.end() && !it->second.isNull();
}

void returnInvalid(GDBusMethodInvocation* invocation, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(invocation, ScriptingCommands::kInvalidArgs,
                                               message.c_str());
}

void returnBoolean(GDBusMethodInvocation* invocation, bool answer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", answer));
}

} // namespace

// ---- the command table ------------------------------------------------------------------------

const std::vector<ScriptingCommands::Command>& ScriptingCommands::commands() {
    // The names double as D-Bus method names and, for commands that dispatch forwards unchanged,
    // as methods of the instance protocol. The answer kind steers both introspectionXml and
    // dispatch. The table is constant and lives as long as the process, so pointers from
    // findCommand stay valid.
    static const std::vector<Command> table = {
        {"startRecording", Answer::None},
        {"stopRecording", Answer::None},
        {"splitNow", Answer::None},
        {"showDownloads", Answer::None},
        {"showPreferences", Answer::None},
        {"terminateSNQ", Answer::None},
        {"mute", Answer::None},
        {"connectToURL", Answer::None},
        {"reserveForScheduling", Answer::Boolean},
        {"isMute", Answer::Boolean},
        {"isScheduled", Answer::Boolean},
        {"isPlaying", Answer::Boolean},
        {"isRecording", Answer::Boolean},
        {"scheduleRecording", Answer::Boolean},
        {"newSNQ", Answer::None},
        {"computeDateTime", Answer::DateOrText},
        {"snqIDs", Answer::IDList},
    };
    return table;
}

// An exact, case-sensitive match; null for an unknown name, which onMethodCall answers with
// UnknownMethod.
const ScriptingCommands::Command* ScriptingCommands::findCommand(std::string_view name) {
    for (const auto& command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

// ---- argument checks --------------------------------------------------------------------------

std::size_t ScriptingCommands::maxStringBytes(std::string_view key) {
    // The address gets the largest allowance. An instance ID has at most 13 characters, so 64
    // bytes leave ample room. Keys not named here fall to the 4 KB at the end rather than being
    // refused.
    if (key == "toURL")
        return kMaxURLLength;
    if (key == "snqid")
        return 64;
    if (key == "fromDate" || key == "toDate" || key == "timezone" || key == "deltadate")
        return 256;
    return 4 * 1024; // the names, and keys no command reads
}

// Looks at the keys and the text values of the top level. Other value types pass here and are
// bounded by the limit on the arguments as a whole. The limits are inclusive: an "snqid" of 64
// bytes passes, one of 65 is refused with key and limit in `error`.
bool ScriptingCommands::checkArgumentSizes(const plist::Dict& dict, std::string* error) {
    for (const auto& [key, value] : dict) {
        if (key.size() > 256) {
            if (error != nullptr)
                *error = "an argument key is longer than 256 bytes";
            return false;
        }
        const std::string* text = value.get<std::string>();
        if (text != nullptr && text->size() > maxStringBytes(key)) {
            if (error != nullptr)
                *error = "\"" + key + "\" is longer than " + std::to_string(maxStringBytes(key)) +
                         " bytes";
            return false;
        }
    }
    return true;
}

std::string ScriptingCommands::excerpt(std::string_view text) {
    constexpr std::size_t kShown = 64;
    // Keeps long refused input out of logs and error answers. A text of 64 bytes comes back whole;
    // one of 65 is cut and gets "..." to show it.
    if (text.size() <= kShown)
        return std::string(text);
    return stringByTruncatingToBytes(text, kShown) + "...";
}

bool ScriptingCommands::isDirectoryStation(std::string_view url) {
    // 8 is the length of "station:". starts_with guarantees that many characters, so substr cannot
    // throw; it may give an empty ID, which isUsableUUID then has to judge.
    return url.starts_with("station:") && station_directory_json::isUsableUUID(url.substr(8));
}

// Accepts an address that has a host and one of the listed schemes. Spaces and control characters
// are refused first; then the URI parser decides on the form, and host and scheme are read from
// its result, not by searching the text.
bool ScriptingCommands::isAcceptableURL(std::string_view url) {
    if (url.empty() || url.size() > kMaxURLLength)
        return false;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass
    // for a control character. NUL is refused here too, so c_str() below covers the whole text.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    std::string text(url);
    GError* raw = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &raw);
    GErrorPtr error(raw);
    if (uri == nullptr)
        return false;
    const GUriPtr owned(uri);
    const char* host = g_uri_get_host(uri);
    if (host == nullptr || *host == '\0')
        return false;
    const GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(uri), -1));
    static const char* const accepted[] = {"http", "https", "mms",  "mmsh",
                                           "mmst", "rtsp",  "rtmp", "webcal"};
    return std::any_of(std::begin(accepted), std::end(accepted),
                       [&](const char* s) { return std::strcmp(s, scheme.get()) == 0; });
}

// Changes the dictionary in place: a null name is removed and a text is replaced by its cleaned
// form. On a wrong type it returns false with earlier names already changed, so callers pass a
// copy of their own and drop it after a refusal.
bool ScriptingCommands::cleanNames(plist::Dict& dict, std::string* error) {
    for (const char* key : {"broadcastername", "showname", "djname"}) {
        auto it = dict.find(key);
        if (it == dict.end())
            continue;
        if (it->second.isNull()) {
            // The iterator is dead after erase; the next round looks its key up afresh.
            dict.erase(it);
            continue;
        }
        const std::string* text = it->second.get<std::string>();
        if (text == nullptr) {
            if (error != nullptr)
                *error = std::string("\"") + key + "\" must be a text";
            return false;
        }
        // Empty stands for "not given": the recording session window puts its placeholder in.
        it->second = stringByCleaningName(*text, "");
    }
    return true;
}

// On success "fromDate" and "toDate" both hold plist::Date values, which sendSchedule relies on
// without testing again. Values that are dates already stay as they are, so a schedule can pass
// through twice: in dispatch, and again in scheduleRecordingWithDict.
bool ScriptingCommands::parseScheduleDates(plist::Dict& dict, std::string* error) {
    auto fail = [&](std::string message) {
        if (error != nullptr)
            *error = std::move(message);
        return false;
    };
    for (const char* key : {"fromDate", "toDate"}) {
        auto it = dict.find(key);
        if (it == dict.end() || it->second.isNull())
            return fail(std::string("\"") + key + "\" is missing");
        if (it->second.is<plist::Date>())
            continue;
        const std::string* text = it->second.get<std::string>();
        if (text == nullptr)
            return fail(std::string("\"") + key + "\" must be a date");
        auto parsed = RemoteDateTime::parseCalendarDate(*text);
        if (!parsed)
            return fail(std::string("\"") + key + "\" is not a date of the form " +
                        "\"%Y%m%d %H%M%S %Z\" with a known time zone: " + excerpt(*text));
        it->second = plist::Date{parsed->secondsSince1970};
    }
    if (present(dict, "closewindow") && !dict.find("closewindow")->second.is<bool>())
        return fail("\"closewindow\" must be a boolean");
    return true;
}

// Checks and unpacks the arguments, leaves the arithmetic to RemoteDateTime and wraps the result.
// "timezone" is required and holds a whole date with its zone; "deltadate", "offset" and
// "formatstring" are optional, with null counting as absent. An empty optional means refusal, with
// the reason in `error`.
std::optional<plist::Value> ScriptingCommands::computeDateTime(const plist::Dict& arguments,
                                                               std::string* error) {
    auto fail = [&](std::string message) -> std::optional<plist::Value> {
        if (error != nullptr)
            *error = std::move(message);
        return std::nullopt;
    };
    const std::string* timezone = stringArgument(arguments, "timezone");
    if (timezone == nullptr)
        return fail("\"timezone\" must be a text of the form \"%Y%m%d %H%M%S %Z\"");
    auto time = RemoteDateTime::parseCalendarDate(*timezone);
    if (!time)
        return fail(
            "\"timezone\" is not of the form \"%Y%m%d %H%M%S %Z\" with a known time zone: " +
            excerpt(*timezone));

    // Empty means that no "deltadate" was given. That is kept apart from 0, which is a date in its
    // own right, the start of 1970.
    std::optional<double> delta;
    if (present(arguments, "deltadate")) {
        const plist::Value& value = arguments.find("deltadate")->second;
        if (const auto* date = value.get<plist::Date>()) {
            delta = date->secondsSince1970;
        } else if (const auto* text = value.get<std::string>()) {
            auto parsed = RemoteDateTime::parseCalendarDate(*text);
            if (!parsed)
                return fail("\"deltadate\" is not a date of the form \"%Y%m%d %H%M%S %Z\" with a "
                            "known time zone: " +
                            excerpt(*text));
            delta = parsed->secondsSince1970;
        } else {
            return fail("\"deltadate\" must be a date");
        }
    }

    std::int64_t offset = 0;
    if (present(arguments, "offset")) {
        const auto* whole = arguments.find("offset")->second.get<std::int64_t>();
        if (whole == nullptr)
            return fail("\"offset\" must be a whole number of seconds");
        offset = *whole;
    }
    bool formatString = false;
    if (present(arguments, "formatstring")) {
        const auto* flag = arguments.find("formatstring")->second.get<bool>();
        if (flag == nullptr)
            return fail("\"formatstring\" must be a boolean");
        formatString = *flag;
    }

    auto result = RemoteDateTime::computeDateTime(*time, delta, offset);
    if (!result)
        return fail("the date cannot be computed");
    // The caller chooses the type of this answer, text or date, which is why the interface
    // declares a variant for it.
    if (formatString)
        return plist::Value(RemoteDateTime::formatCalendarDate(*result));
    return plist::Value(plist::Date{*result});
}

// ---- serving the interface ------------------------------------------------------------------

struct ScriptingCommands::Impl : std::enable_shared_from_this<ScriptingCommands::Impl> {
    // Cleared when the commands are withdrawn; answers that arrive later only finish their call.
    SNQApplication* application = nullptr;
    // Holds no reference: SNQApplication owns one and destroys the commands before it lets go.
    GDBusConnection* connection = nullptr;
    guint registration = 0;

    // One command whose answer waits for another instance.
    struct Pending {
        // Keeps the Impl alive until the answer arrives, even if the ScriptingCommands object is
        // gone by then, so that the callback can still look at impl->application.
        std::shared_ptr<Impl> impl;
        // Not answered yet. The callback that receives the Pending has to answer it, or the caller
        // waits until its own timeout.
        GDBusMethodInvocation* invocation = nullptr;
        plist::Dict schedule; // scheduleRecording only
        // Kept as an ID, not as a bus name, because sendSchedule looks the instance up again.
        std::string snqid;
    };

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer userData);

    void dispatch(const Command& command, plist::Dict arguments, GVariant* argumentsVariant,
                  GDBusMethodInvocation* invocation);
    void performHere(const std::string& name, const plist::Dict& arguments,
                     GDBusMethodInvocation* invocation);
    void sendOneWay(const std::string& busName, const char* method, GVariant* parameters);
    void askBoolean(const std::string& busName, const char* method,
                    std::unique_ptr<Pending> pending, GAsyncReadyCallback callback);
    void sendSchedule(Pending& pending);

    static void onBooleanAnswer(GObject* source, GAsyncResult* result, gpointer data);
    static void onScheduledAnswer(GObject* source, GAsyncResult* result, gpointer data);
};

// Common entry of the scripting commands: looks the command up, limits and converts its arguments
// and passes them to dispatch. Refusals up to that point are answered here; afterwards answering
// is the task of dispatch, at once or through a Pending.
void ScriptingCommands::Impl::onMethodCall(GDBusConnection*, const gchar*, const gchar*,
                                           const gchar*, const gchar* method, GVariant* parameters,
                                           GDBusMethodInvocation* invocation, gpointer userData) {
    // userData points to a shared_ptr. The copy keeps the Impl alive for the length of the call,
    // even if serving the command destroys the ScriptingCommands object and with it the
    // registration.
    std::shared_ptr<Impl> impl = *static_cast<std::shared_ptr<Impl>*>(userData);
    const Command* command = findCommand(method);
    if (impl->application == nullptr || command == nullptr) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such command");
        return;
    }
    // GDBus has checked the signature against the interface: one a{sv}. Its size is checked
    // before it is converted: a caller's 20 MB must not be copied again.
    GVariantPtr argumentsVariant(g_variant_get_child_value(parameters, 0));
    if (g_variant_get_size(argumentsVariant.get()) > kMaxArgumentsBytes)
        return returnInvalid(invocation, "the arguments are larger than " +
                                             std::to_string(kMaxArgumentsBytes) + " bytes");
    plist::Dict arguments = dictFromVariant(argumentsVariant.get());
    if (std::string error; !checkArgumentSizes(arguments, &error))
        return returnInvalid(invocation, error);
    try {
        impl->dispatch(*command, std::move(arguments), argumentsVariant.get(), invocation);
    } catch (const std::exception& e) {
        // Only the delegate's operations throw, and they run before the command is answered.
        log::error("scripting command %s failed: %s", method, e.what());
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   e.what());
    }
}

// Works in stages: commands that concern no particular instance are answered first, then arguments
// are checked, then "snqid" is resolved, and last the command is carried out here or sent on. A
// bad argument thus gets the same refusal whichever instance is meant. A path through here has to
// answer the invocation once or hand it to a Pending.
void ScriptingCommands::Impl::dispatch(const Command& command, plist::Dict arguments,
                                       GVariant* argumentsVariant,
                                       GDBusMethodInvocation* invocation) {
    const std::string name = command.name;
    std::string error;

    // "snqid": absent, null or empty stand for this instance.
    std::string snqid;
    // Tested before the command is looked at, so a number as "snqid" is refused even with newSNQ,
    // which ignores the ID.
    if (auto it = arguments.find("snqid"); it != arguments.end() && !it->second.isNull()) {
        const std::string* text = it->second.get<std::string>();
        if (text == nullptr)
            return returnInvalid(invocation, "\"snqid\" must be a text");
        snqid = *text;
    }

    if (name == "stopRecording") {
        const GCharPtr text(g_variant_print(argumentsVariant, FALSE));
        log::info("stopRecording: %s", text.get());
    }

    // newSNQ, computeDateTime and snqIDs are served by the instance that got the call, whatever
    // "snqid" says, so they come before the target is looked up.
    if (name == "newSNQ") {
        application->delegate().newKWETask();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "computeDateTime") {
        auto answer = computeDateTime(arguments, &error);
        if (!answer)
            return returnInvalid(invocation, error);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", toVariant(*answer)));
        return;
    }
    if (name == "snqIDs") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& id : application->snqIDs())
            g_variant_builder_add(&builder, "s", id.c_str());
        // Passing the builder for "as" ends it and takes its contents, so it needs no release of
        // its own.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
        return;
    }

    // The arguments each command reads, checked before anything is sent anywhere.
    if (name == "startRecording" && !cleanNames(arguments, &error))
        return returnInvalid(invocation, error);
    // After this test "value" is known to be a boolean, so the two places that use it can
    // dereference get<bool>() directly.
    if (name == "mute") {
        auto value = arguments.find("value");
        if (value == arguments.end() || !value->second.is<bool>())
            return returnInvalid(invocation, "\"value\" must be a boolean");
    }
    if (name == "connectToURL") {
        const std::string* given = stringArgument(arguments, "toURL");
        if (given == nullptr)
            return returnInvalid(invocation, "\"toURL\" must be a text");
        // "www.example.org" or "127.0.0.1:8000/live" as a user would type them.
        arguments["toURL"] = plist::Value(NavigationPolicy::addressToLoad(*given));
        // `given` pointed into the value that was just replaced, so the text is fetched afresh.
        const std::string* url = stringArgument(arguments, "toURL");
        if (!isDirectoryStation(*url) && !isAcceptableURL(*url))
            return returnInvalid(invocation,
                                 "\"toURL\" must be an http, https, mms, rtsp, rtmp or webcal "
                                 "address, or station:<station id>: " +
                                     excerpt(*url));
    }
    if (name == "scheduleRecording" &&
        (!parseScheduleDates(arguments, &error) || !cleanNames(arguments, &error)))
        return returnInvalid(invocation, error);

    // Empty means "here": for no ID, for this instance's own ID, and also for one that is
    // malformed or not running. On SNQ4711, "SNQ4711" gives an empty string, while "SNQ4712" gives
    // "org.sonquill.Sonquill.SNQ4712" if that instance runs.
    const std::string target = application->busNameOfOtherInstance(snqid);

    // Commands without an answer value. For another instance, startRecording waits for its reply;
    // the others are sent one way and answered at once, so success then means sent, not carried
    // out.
    if (command.answer == Answer::None) {
        if (target.empty())
            return performHere(name, arguments, invocation);
        if (name == "startRecording") {
            // The caller learns whether the recording really started there: the answer waits
            // for the other instance's (without blocking this one).
            auto pending = std::make_unique<Pending>();
            pending->impl = shared_from_this();
            pending->invocation = invocation;
            // The Pending travels through GDBus as user data: release() gives it up here, and
            // onBooleanAnswer takes it back into a unique_ptr. G_VARIANT_TYPE_UNIT is the empty
            // reply of startRecordingWithDict. NO_AUTO_START keeps the bus from starting a program
            // for a name that has just gone.
            g_dbus_connection_call(connection, target.c_str(), SNQApplication::kObjectPath,
                                   SNQApplication::kProtocolInterface, "startRecordingWithDict",
                                   g_variant_new("(@a{sv})", toVariant(arguments)),
                                   G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                   nullptr, &Impl::onBooleanAnswer, pending.release());
            return;
        }
        // These two have another method name and an argument in the instance protocol; the
        // remaining commands go out under their own name without arguments.
        if (name == "mute")
            sendOneWay(target, "setMute",
                       g_variant_new("(b)", *arguments.find("value")->second.get<bool>()));
        else if (name == "connectToURL")
            sendOneWay(target, "connectURLAsString",
                       g_variant_new("(s)", stringArgument(arguments, "toURL")->c_str()));
        else // stopRecording, splitNow, showDownloads, showPreferences, terminateSNQ
            sendOneWay(target, name.c_str(), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }

    // Two questions come before scheduling: is the target scheduled already, and does the start
    // lie before the end. Either can give the answer false, which is not an error. For another
    // instance the first question goes over the bus, and onScheduledAnswer carries on from there.
    if (name == "scheduleRecording") {
        auto pending = std::make_unique<Pending>();
        pending->impl = shared_from_this();
        pending->invocation = invocation;
        pending->schedule = std::move(arguments);
        pending->snqid = snqid;
        if (target.empty()) {
            if (application->isScheduled())
                return returnBoolean(invocation, false);
            // sendSchedule answers before it returns, so the Pending can end with this block.
            return sendSchedule(*pending);
        }
        return askBoolean(target, "isScheduled", std::move(pending), &Impl::onScheduledAnswer);
    }

    // The state queries and the reservation.
    if (target.empty()) {
        // Five Boolean commands are left at this point. A further one needs a branch here, or it
        // would answer false.
        bool answer = false;
        if (name == "reserveForScheduling")
            answer = application->reserveForScheduling();
        else if (name == "isMute")
            answer = application->isMute();
        else if (name == "isScheduled")
            answer = application->isScheduled();
        else if (name == "isPlaying")
            answer = application->isPlaying();
        else if (name == "isRecording")
            answer = application->isRecording();
        return returnBoolean(invocation, answer);
    }
    auto pending = std::make_unique<Pending>();
    pending->impl = shared_from_this();
    pending->invocation = invocation;
    askBoolean(target, name.c_str(), std::move(pending), &Impl::onBooleanAnswer);
}

// Carries out an Answer::None command on this instance. dispatch has checked "value" and "toURL"
// before, so the pointers taken from them are not null. A name without a branch here is answered
// as done.
void ScriptingCommands::Impl::performHere(const std::string& name, const plist::Dict& arguments,
                                          GDBusMethodInvocation* invocation) {
    std::string error;
    if (name == "terminateSNQ") {
        // The answer goes out first: once the application quits, nobody would send it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        // The quit is posted so that this call returns first. The weak pointer keeps the posted
        // task from holding the Impl, and the test for a null application covers an Impl that a
        // Pending still holds after the commands were withdrawn.
        std::weak_ptr<Impl> weak = shared_from_this();
        postToMainThread([weak] {
            if (auto impl = weak.lock(); impl && impl->application != nullptr)
                impl->application->terminateSNQ();
        });
        return;
    }
    if (name == "startRecording") {
        if (!application->startRecordingWithDict(arguments, &error)) {
            if (error == SNQApplication::kRecordingNotStarted)
                return g_dbus_method_invocation_return_dbus_error(
                    invocation, SNQApplication::kFailedError, error.c_str());
            return returnInvalid(invocation, error);
        }
    } else if (name == "stopRecording") {
        application->stopRecording();
    } else if (name == "splitNow") {
        application->splitNow();
    } else if (name == "showDownloads") {
        application->showDownloads();
    } else if (name == "showPreferences") {
        application->showPreferences();
    } else if (name == "mute") {
        application->setMute(*arguments.find("value")->second.get<bool>());
    } else if (name == "connectToURL") {
        if (!application->connectURLAsString(*stringArgument(arguments, "toURL"), &error))
            return returnInvalid(invocation, error);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The call takes over the floating `parameters`; null stands for no arguments. A failure at the
// other end does not come back here.
void ScriptingCommands::Impl::sendOneWay(const std::string& busName, const char* method,
                                         GVariant* parameters) {
    // Without a callback GDBus marks the message as expecting no reply: the sender does not wait.
    g_dbus_connection_call(connection, busName.c_str(), SNQApplication::kObjectPath,
                           SNQApplication::kProtocolInterface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// Puts a question to another instance without blocking. The answer arrives later in `callback`,
// which has to take ownership of the Pending. A reply that is not a single boolean reaches it as
// an error.
void ScriptingCommands::Impl::askBoolean(const std::string& busName, const char* method,
                                         std::unique_ptr<Pending> pending,
                                         GAsyncReadyCallback callback) {
    g_dbus_connection_call(connection, busName.c_str(), SNQApplication::kObjectPath,
                           SNQApplication::kProtocolInterface, method, nullptr,
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           callback, pending.release());
}

// Passes the other instance's reply on to the first caller. The reply tuple already has the form
// that caller expects, "(b)" or "()", so it is handed on unopened. impl->application is not used,
// so the answer gets through even after the commands were withdrawn.
void ScriptingCommands::Impl::onBooleanAnswer(GObject* source, GAsyncResult* result,
                                              gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* raw = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    // The target's failure (it quit meanwhile, or refused) is the command's failure; its answer
    // (a boolean, or nothing for startRecordingWithDict) is the command's.
    if (answer == nullptr)
        g_dbus_method_invocation_return_gerror(pending->invocation, error.get());
    else
        g_dbus_method_invocation_return_value(pending->invocation, answer);
    // The reply is not floating, so return_value took a reference of its own and ours is still to
    // be given back.
    if (answer != nullptr)
        g_variant_unref(answer);
}

// Second half of scheduleRecording for another instance, run when its isScheduled answer is in. An
// error is passed on, true makes the command answer false, and false leads on to sendSchedule.
void ScriptingCommands::Impl::onScheduledAnswer(GObject* source, GAsyncResult* result,
                                                gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* raw = nullptr;
    GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    if (!answer)
        return g_dbus_method_invocation_return_gerror(pending->invocation, error.get());
    gboolean scheduled = FALSE;
    g_variant_get(answer.get(), "(b)", &scheduled);
    if (scheduled)
        return returnBoolean(pending->invocation, false);
    // This instance may have begun to quit while the answer was under way, and sendSchedule needs
    // the application.
    if (pending->impl->application == nullptr) {
        g_dbus_method_invocation_return_dbus_error(
            pending->invocation, "org.freedesktop.DBus.Error.Failed", "the instance is quitting");
        return;
    }
    // A C callback: nothing may leave it as an exception.
    try {
        pending->impl->sendSchedule(*pending);
    } catch (const std::exception& e) {
        log::error("scheduleRecording failed: %s", e.what());
        g_dbus_method_invocation_return_dbus_error(pending->invocation,
                                                   "org.freedesktop.DBus.Error.Failed", e.what());
    }
}

// Last step of scheduleRecording, for this instance and for others. It needs a non-null
// application and both dates as date values, and it answers the invocation itself. True says that
// the schedule was taken here or sent to the other instance, whose own verdict is not awaited.
void ScriptingCommands::Impl::sendSchedule(Pending& pending) {
    const auto* from = pending.schedule.find("fromDate")->second.get<plist::Date>();
    const auto* to = pending.schedule.find("toDate")->second.get<plist::Date>();
    // The start has to lie strictly before the end: 1000 and 1000 give false, as do 2000 and 1000.
    // The negated form also refuses a NaN, for which a comparison with < is false.
    if (!(from->secondsSince1970 < to->secondsSince1970))
        return returnBoolean(pending.invocation, false);
    // Resolved again: the target may have quit while it was asked.
    const std::string target = application->busNameOfOtherInstance(pending.snqid);
    // A target that has quit meanwhile resolves to an empty name, and this instance then takes the
    // schedule.
    if (target.empty()) {
        std::string error;
        if (!application->scheduleRecordingWithDict(pending.schedule, &error))
            return returnInvalid(pending.invocation, error);
    } else {
        sendOneWay(target, "scheduleRecordingWithDict",
                   g_variant_new("(@a{sv})", toVariant(pending.schedule)));
    }
    returnBoolean(pending.invocation, true);
}

ScriptingCommands::ScriptingCommands(SNQApplication& application, GDBusConnection* connection)
    : impl_(std::make_shared<Impl>()) {
    impl_->application = &application;
    impl_->connection = connection;
    if (connection == nullptr)
        return;
    // Parsed for the first object and shared by later ones; a failed parse is kept as null and
    // logged once.
    static GDBusNodeInfo* node = [] {
        GError* raw = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspectionXml().c_str(), &raw);
        GErrorPtr error(raw);
        if (info == nullptr)
            log::error("scripting interface: %s", error ? error->message : "bad description");
        return info; // kept for the life of the process
    }();
    if (node == nullptr)
        return;
    static const GDBusInterfaceVTable vtable = {&Impl::onMethodCall, nullptr, nullptr, {}};
    GError* raw = nullptr;
    // GDBus gets a heap-allocated shared_ptr as user data, so the registration itself shares the
    // Impl. The lambda frees that shared_ptr when GDBus lets go of the registration. The object
    // path is the one the instance protocol uses, with a separate registration for this interface.
    impl_->registration = g_dbus_connection_register_object(
        connection, SNQApplication::kObjectPath, node->interfaces[0], &vtable,
        std::make_unique<std::shared_ptr<Impl>>(impl_).release(),
        [](gpointer data) {
            std::unique_ptr<std::shared_ptr<Impl>> owned(static_cast<std::shared_ptr<Impl>*>(data));
        },
        &raw);
    GErrorPtr error(raw);
    if (impl_->registration == 0)
        log::error("cannot offer the scripting commands: %s",
                   error ? error->message : "unknown error");
}

ScriptingCommands::~ScriptingCommands() {
    // Cleared first: a Pending may keep the Impl alive beyond this point, and its callback must
    // not reach an application that is being destroyed.
    impl_->application = nullptr;
    if (impl_->registration != 0)
        g_dbus_connection_unregister_object(impl_->connection, impl_->registration);
}

bool ScriptingCommands::isExported() const {
    // False also when there was no connection or the interface description could not be parsed,
    // since the number then stays 0.
    return impl_->registration != 0;
}

} // namespace snq
