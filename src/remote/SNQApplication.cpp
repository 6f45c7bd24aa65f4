// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/SNQApplication.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/PlistVariant.h"
#include "browser/NavigationPolicy.h"

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Resources.h"
#include "capture/capture_flags.h"
#include "remote/ScriptingCommands.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace snq {
namespace {

// Replies of the bus daemon to RequestName.
constexpr guint32 kPrimaryOwner = 1;
// Waiting behind the present owner. The constructor accepts this reply for the front name;
// _vendMyselfAs does not accept it for the instance's own name.
constexpr guint32 kInQueue = 2;
constexpr guint32 kAlreadyOwner = 4;
// RequestName flag: fail instead of waiting in the queue.
constexpr guint32 kDoNotQueue = 4;

// The instance protocol as GDBus reads it. onMethodCall branches on these method names and
// ScriptingCommands sends to them, so a renamed method has to change in both places. The NoReply
// annotation merely describes a method: whether an answer is sent depends on the caller's message,
// which is how a forwarded startRecording can still wait for the result of startRecordingWithDict.
const char* const kProtocolXml =
    "<node>"
    " <interface name='org.sonquill.Sonquill.SNQApplicationASDOProtocol'>"
    "  <method name='startRecordingWithDict'>"
    "   <arg name='dict' type='a{sv}' direction='in'/>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='stopRecording'>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='splitNow'>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='showDownloads'>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='showPreferences'>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='terminateSNQ'>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='setMute'>"
    "   <arg name='mute' type='b' direction='in'/>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='connectURLAsString'>"
    "   <arg name='url' type='s' direction='in'/>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='scheduleRecordingWithDict'>"
    "   <arg name='schedule' type='a{sv}' direction='in'/>"
    "   <annotation name='org.freedesktop.DBus.Method.NoReply' value='true'/>"
    "  </method>"
    "  <method name='reserveForScheduling'><arg name='answer' type='b' direction='out'/></method>"
    "  <method name='isScheduled'><arg name='answer' type='b' direction='out'/></method>"
    "  <method name='isMute'><arg name='answer' type='b' direction='out'/></method>"
    "  <method name='isRecording'><arg name='answer' type='b' direction='out'/></method>"
    "  <method name='isPlaying'><arg name='answer' type='b' direction='out'/></method>"
    " </interface>"
    "</node>";

// Gives the parsed form of kProtocolXml, which holds one interface, hence index 0. The lambda runs
// once; a failed parse is kept as null too, so it is logged a single time and _vendMyselfAs then
// leaves the instance unregistered.
GDBusInterfaceInfo* protocolInfo() {
    static GDBusNodeInfo* node = [] {
        GError* raw = nullptr;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kProtocolXml, &raw);
        GErrorPtr error(raw);
        if (info == nullptr)
            log::error("instance protocol: %s", error ? error->message : "bad description");
        return info; // kept for the life of the process
    }();
    return node != nullptr ? node->interfaces[0] : nullptr;
}

// A call to the bus daemon itself. It never calls back into an instance, so waiting for it on the
// main thread cannot deadlock against another instance.
GVariantPtr callBusDaemon(GDBusConnection* connection, const char* method, GVariant* parameters,
                          const char* replyType, std::string* error = nullptr) {
    GError* raw = nullptr;
    // The call takes over the floating `parameters`, so callers need not release them. A reply of
    // another type than `replyType` counts as a failure and gives null, which lets callers unpack
    // a non-null reply without a further check. -1 is GLib's default timeout.
    GVariantPtr reply(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    GErrorPtr failure(raw);
    if (!reply && error != nullptr)
        *error = failure ? failure->message : "unknown error";
    return reply;
}

// Reads the digits after "SNQ" as a number, for sorting. It expects an ID that passed
// isInstanceID: the first three characters are skipped unseen, and ten digits fit in 64 bits.
std::int64_t idNumber(std::string_view id) {
    std::int64_t number = 0;
    std::from_chars(id.data() + 3, id.data() + id.size(), number);
    return number;
}

} // namespace

// The protocol's registration on the bus. The vtable's user data is the application object; the
// registration is withdrawn in the destructor before the object goes away.
struct SNQApplication::Exported {
    GDBusConnection* connection = nullptr;
    // 0 means that nothing is registered; GDBus gives no valid registration this number.
    guint registration = 0;
    std::string busName;
    // True both for holding the front name and for waiting in its queue, since ReleaseName ends
    // either.
    bool frontNameRequested = false;

    static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer userData);
};

// Turns one call of the instance protocol into the application method it names. Methods that can
// refuse set `ok` and `error` and share the answer at the end. Branches that answer by themselves
// return straight away, because an invocation is used up by its first answer.
void SNQApplication::Exported::onMethodCall(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, gpointer userData) {
    auto* app = static_cast<SNQApplication*>(userData);
    const std::string name = method;
    std::string error;
    bool ok = true;
    try {
        // GDBus has checked the argument signature against the protocol already.
        if (g_variant_get_size(parameters) > ScriptingCommands::kMaxArgumentsBytes) {
            ok = false;
            error = "the arguments are larger than " +
                    std::to_string(ScriptingCommands::kMaxArgumentsBytes) + " bytes";
        } else if (name == "startRecordingWithDict" || name == "scheduleRecordingWithDict") {
            GVariantPtr dict(g_variant_get_child_value(parameters, 0));
            plist::Dict arguments = dictFromVariant(dict.get());
            ok = name == "startRecordingWithDict"
                     ? app->startRecordingWithDict(arguments, &error)
                     : app->scheduleRecordingWithDict(arguments, &error);
        } else if (name == "stopRecording") {
            app->stopRecording();
        } else if (name == "splitNow") {
            app->splitNow();
        } else if (name == "showDownloads") {
            app->showDownloads();
        } else if (name == "showPreferences") {
            app->showPreferences();
        } else if (name == "terminateSNQ") {
            // Answered (when an answer is wanted at all) before the application quits.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            app->terminateSNQ();
            return;
        } else if (name == "setMute") {
            // GVariant writes a gboolean, which is an int; given the address of a bool it would
            // write past its end.
            gboolean mute = FALSE;
            g_variant_get(parameters, "(b)", &mute);
            app->setMute(mute != FALSE);
        } else if (name == "connectURLAsString") {
            // "&s" lends a pointer into `parameters` instead of a copy, so nothing has to be
            // freed. connectURLAsString gets a std::string made from it.
            const gchar* url = nullptr;
            g_variant_get(parameters, "(&s)", &url);
            ok = app->connectURLAsString(url, &error);
        } else {
            bool answer = false;
            if (name == "reserveForScheduling")
                answer = app->reserveForScheduling();
            else if (name == "isScheduled")
                answer = app->isScheduled();
            else if (name == "isMute")
                answer = app->isMute();
            else if (name == "isRecording")
                answer = app->isRecording();
            else if (name == "isPlaying")
                answer = app->isPlaying();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", answer));
            return;
        }
    } catch (const std::exception& e) {
        // This is a callback from C code, so the exception has to end here. It is logged as well
        // as answered, since a one-way caller sees no answer.
        log::error("%s from another instance failed: %s", method, e.what());
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   e.what());
        return;
    }
    if (!ok) {
        // One-way calls carry no answer: the refusal must be seen in the log.
        log::warning("%s from another instance refused: %s", method, error.c_str());
        // Two kinds of refusal are told apart by the text of `error`: kRecordingNotStarted means
        // that the arguments were fine and the recording failed, while other texts are reported as
        // invalid arguments. startRecordingWithDict therefore has to hand that constant through
        // unchanged.
        g_dbus_method_invocation_return_dbus_error(
            invocation,
            error == kRecordingNotStarted ? kFailedError : ScriptingCommands::kInvalidArgs,
            error.c_str());
        return;
    }
    // A null value is an empty answer. One-way calls come here too: GDBus sends nothing for them,
    // but the invocation still has to be finished to be released.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

std::string SNQApplication::_createIDFromPid(std::int32_t pid) {
    return "SNQ" + std::to_string(pid);
}

bool SNQApplication::isInstanceID(std::string_view text) {
    // The length allows one to ten digits, enough for the largest 32-bit number, 2147483647. The
    // size is tested first, so text[3] exists. "SNQ0" and "SNQ0123" are refused for their leading
    // zero, which leaves one spelling per process ID.
    if (text.size() < 4 || text.size() > 13 || text.substr(0, 3) != "SNQ" || text[3] == '0')
        return false;
    return std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the instance in a fixed order: connection, own object and name, scripting object, front
// name. The front name comes last so that a command sent to it finds the scripting object in
// place. A failed step is logged rather than reported to the caller, who can ask isRegistered().
SNQApplication::SNQApplication(Delegate& delegate, Options options)
    : delegate_(delegate), snqID_(_createIDFromPid(static_cast<std::int32_t>(::getpid()))) {
    if (options.connection != nullptr) {
        // Takes a reference of its own, so that withdraw() can drop one just as it does for the
        // connection from g_bus_get_sync.
        connection_ = G_DBUS_CONNECTION(g_object_ref(options.connection));
    } else if (sessionBusConfigured()) {
        GError* raw = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        GErrorPtr error(raw);
        if (connection_ == nullptr)
            log::warning("%s: session bus not reachable (%s)", snqID_.c_str(),
                         error ? error->message : "unknown error");
        else
            // Losing the bus must not end the program, which is GLib's default for this
            // connection.
            g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    registered_ = _vendMyselfAs(snqID_);
    if (!registered_) {
        log::warning("%s: not registered on the session bus; this instance works on, but no other "
                     "process can reach it",
                     snqID_.c_str());
        return;
    }
    // The front instance takes the scripting commands. Every instance queues for the name, so
    // that the next one takes over when the front instance quits.
    scripting_ = std::make_unique<ScriptingCommands>(*this, connection_);
    std::string error;
    GVariantPtr reply = callBusDaemon(connection_, "RequestName",
                                      g_variant_new("(su)", kFrontBusName, 0u), "(u)", &error);
    guint32 result = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &result);
    // A place in the queue is as good as owning the name here, as the request was made without
    // kDoNotQueue. With three instances one gets kPrimaryOwner and two get kInQueue, and all three
    // set the flag. A failed call leaves 0, which is none of the accepted replies.
    if (result == kPrimaryOwner || result == kInQueue || result == kAlreadyOwner)
        exported_->frontNameRequested = true;
    else
        log::warning("%s: cannot queue for %s: %s", snqID_.c_str(), kFrontBusName,
                     reply ? "refused" : error.c_str());
}

SNQApplication::SNQApplication(Delegate& delegate) : SNQApplication(delegate, Options{}) {}

SNQApplication::~SNQApplication() {
    withdraw();
}

// Offers the protocol object and then claims the bus name, in that order, so that a process that
// sees the name finds the object answering. When either step fails, exported_ ends up null, which
// withdraw() takes as nothing to give back.
bool SNQApplication::_vendMyselfAs(const std::string& name) {
    if (connection_ == nullptr || g_dbus_connection_is_closed(connection_))
        return false;
    GDBusInterfaceInfo* info = protocolInfo();
    if (info == nullptr)
        return false;
    exported_ = std::make_unique<Exported>();
    exported_->connection = connection_;
    static const GDBusInterfaceVTable vtable = {&Exported::onMethodCall, nullptr, nullptr, {}};
    GError* raw = nullptr;
    exported_->registration = g_dbus_connection_register_object(connection_, kObjectPath, info,
                                                                &vtable, this, nullptr, &raw);
    GErrorPtr failure(raw);
    if (exported_->registration == 0) {
        log::warning("%s: cannot offer the instance protocol: %s", name.c_str(),
                     failure ? failure->message : "unknown error");
        exported_.reset();
        return false;
    }
    std::string busName = kBusNamePrefix + name;
    std::string error;
    GVariantPtr reply =
        callBusDaemon(connection_, "RequestName",
                      g_variant_new("(su)", busName.c_str(), kDoNotQueue), "(u)", &error);
    guint32 result = 0;
    if (reply)
        g_variant_get(reply.get(), "(u)", &result);
    // A place in the queue would be of no use for this name, because calls to it would reach the
    // other owner; hence kDoNotQueue above and no kInQueue here.
    if (result != kPrimaryOwner && result != kAlreadyOwner) {
        log::warning("%s: cannot own %s: %s", name.c_str(), busName.c_str(),
                     reply ? "the name is taken" : error.c_str());
        // The object was registered before the name was refused, so it has to come off the
        // connection while its number is still known.
        g_dbus_connection_unregister_object(connection_, exported_->registration);
        exported_.reset();
        return false;
    }
    exported_->busName = std::move(busName);
    return true;
}

// Takes back what the constructor set up: front name, scripting object, protocol object, own name,
// connection. Parts that were not set up are skipped, so an instance that failed to register can
// pass through here as well. connection_ goes last, since the steps before it use it.
void SNQApplication::withdraw() {
    // The front name goes first, so that new scripting commands reach the next instance at once
    // while those already on their way here are still served.
    if (exported_ && exported_->frontNameRequested)
        callBusDaemon(connection_, "ReleaseName", g_variant_new("(s)", kFrontBusName), "(u)");
    // Has to happen before the connection's reference is dropped: the ScriptingCommands destructor
    // unregisters on the same connection and holds no reference of its own.
    scripting_.reset();
    if (exported_) {
        g_dbus_connection_unregister_object(connection_, exported_->registration);
        callBusDaemon(connection_, "ReleaseName", g_variant_new("(s)", exported_->busName.c_str()),
                      "(u)");
        exported_.reset();
    }
    if (connection_ != nullptr) {
        // Answers already queued (terminateSNQ's among them) still go out.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
}

// ---- the protocol, carried out here ---------------------------------------------------------

bool SNQApplication::startRecordingWithDict(const plist::Dict& dict, std::string* error) {
    // A copy, because cleanNames rewrites names in place and the caller's dictionary is const.
    plist::Dict checked = dict;
    if (!ScriptingCommands::checkArgumentSizes(checked, error) ||
        !ScriptingCommands::cleanNames(checked, error))
        return false;
    if (!delegate_.recordSessionWithDict(checked)) {
        if (error != nullptr)
            *error = kRecordingNotStarted;
        return false;
    }
    return true;
}

void SNQApplication::stopRecording() {
    delegate_.stop();
}
void SNQApplication::splitNow() {
    delegate_.splitNow();
}
void SNQApplication::showDownloads() {
    delegate_.showDownloads();
}
void SNQApplication::showPreferences() {
    delegate_.showPreferences();
}
void SNQApplication::terminateSNQ() {
    delegate_.terminate();
}
void SNQApplication::setMute(bool mute) {
    // Stored before the delegate is told, so that muteChanged() finds the new state in gIsMute.
    gIsMute.store(mute ? 1 : 0);
    delegate_.muteChanged();
}

bool SNQApplication::connectURLAsString(const std::string& given, std::string* error) {
    // Another instance may forward what a user typed without a scheme.
    const std::string url = NavigationPolicy::addressToLoad(given);
    if (!ScriptingCommands::isDirectoryStation(url) && !ScriptingCommands::isAcceptableURL(url)) {
        if (error != nullptr)
            *error = "not an http, https, mms, rtsp, rtmp or webcal address, nor station:<id>: " +
                     ScriptingCommands::excerpt(url);
        return false;
    }
    delegate_.connectURLAsString(url);
    return true;
}

bool SNQApplication::scheduleRecordingWithDict(const plist::Dict& schedule, std::string* error) {
    // parseScheduleDates turns dates given as text into date values in this copy, so the delegate
    // receives both dates in one form, whichever way they came in.
    plist::Dict checked = schedule;
    if (!ScriptingCommands::parseScheduleDates(checked, error) ||
        !ScriptingCommands::cleanNames(checked, error))
        return false;
    delegate_.arrangeInFront();
    delegate_.scheduleRecordingWithDict(checked);
    return true;
}

bool SNQApplication::reserveForScheduling() {
    // Created on first use and kept for the life of the process. Two launchers asking at the same
    // moment (from the main loop and any other thread) cannot both get the instance.
    static std::mutex schedulingLock;
    std::lock_guard lock(schedulingLock);
    // All four flags must be 0. On an idle instance the first call stores 1 in gIsReserved and
    // answers true; a second call finds that 1 and answers false. The lock makes test and store
    // one step for callers of this method.
    if (gIsPlaying.load() == 0 && gIsRecording.load() == 0 && gIsScheduled.load() == 0 &&
        gIsReserved.load() == 0) {
        gIsReserved.store(1);
        return true;
    }
    return false;
}

bool SNQApplication::isScheduled() const {
    return gIsScheduled.load() != 0;
}
bool SNQApplication::isMute() const {
    return gIsMute.load() != 0;
}
bool SNQApplication::isRecording() const {
    return gIsRecording.load() != 0;
}
bool SNQApplication::isPlaying() const {
    return gIsPlaying.load() != 0;
}

// Asks the bus for all its names and keeps those that are the prefix followed by a well-formed ID.
// Nothing is cached. The list is empty when there is no connection or the bus does not answer.
std::vector<std::string> SNQApplication::snqIDs() const {
    std::vector<std::string> ids;
    if (connection_ == nullptr)
        return ids;
    std::string error;
    GVariantPtr reply = callBusDaemon(connection_, "ListNames", nullptr, "(as)", &error);
    if (!reply) {
        log::warning("%s: cannot list the instances: %s", snqID_.c_str(), error.c_str());
        return ids;
    }
    // The names read below point into this array, so it has to outlive the loop.
    GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar* name = nullptr;
    const std::string_view prefix = kBusNamePrefix;
    while (g_variant_iter_next(&iter, "&s", &name)) {
        std::string_view text = name;
        // The prefix ends in a dot, so the front name "org.sonquill.Sonquill" does not match;
        // unique names such as ":1.42" drop out too. The second substr runs after the prefix
        // matched, so its start lies within the text.
        if (text.substr(0, prefix.size()) == prefix && isInstanceID(text.substr(prefix.size())))
            ids.emplace_back(text.substr(prefix.size()));
    }
    // Compared as numbers: SNQ999 comes before SNQ1000, while a comparison as text would put it
    // after.
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return idNumber(a) < idNumber(b); });
    return ids;
}

// An empty result tells the caller to carry the command out in this instance; a bus that does not
// answer leads to the same result. The answer holds for the moment of asking, as the other
// instance may quit right after.
std::string SNQApplication::busNameOfOtherInstance(std::string_view id) const {
    // Only well-formed instance IDs name a bus name: anything else ("org.other.Service" parts,
    // dots, wildcards) is no instance, and the command stays here.
    if (connection_ == nullptr || id == snqID_ || !isInstanceID(id))
        return {};
    std::string busName = kBusNamePrefix + std::string(id);
    GVariantPtr reply =
        callBusDaemon(connection_, "NameHasOwner", g_variant_new("(s)", busName.c_str()), "(b)");
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned ? busName : std::string();
}

bool SNQApplication::launchNewInstance(const std::filesystem::path& executable) {
    std::filesystem::path program = executable.empty() ? resources::executablePath() : executable;
    if (program.empty()) {
        log::error("cannot start a new instance: the program's own path is unknown");
        return false;
    }
    // g_spawn_async wants a writable, null-terminated argv, so the path is kept in a string that
    // outlives the call. The single entry is the program itself, which leaves the new instance
    // without arguments.
    std::string path = program.string();
    gchar* argv[] = {path.data(), nullptr};
    GError* raw = nullptr;
    GPid pid = 0;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child
    // that exits at once: the new instance is nobody's child, so no zombie is left behind and it
    // lives on when this one quits. It gets no input from us; output and errors go where ours
    // go; other descriptors are not inherited.
    gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr,
                                     nullptr, &pid, &raw);
    GErrorPtr error(raw);
    if (!started) {
        log::error("cannot start a new instance (%s): %s", path.c_str(),
                   error ? error->message : "unknown error");
        return false;
    }
    log::info("started a new instance: %s", path.c_str());
    // True says that the program was started, not that it has registered on the bus yet.
    return true;
}

} // namespace snq
