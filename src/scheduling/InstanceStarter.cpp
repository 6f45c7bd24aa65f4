// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/InstanceStarter.h"

#include "platform/core/GLibPtr.h"
#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "platform/core/SessionBus.h"
#include "remote/SNQApplication.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

// Brings up an instance for the launcher and stays its parent until it ends. start() runs the
// whole sequence: settle on a session bus, choose the display variables, spawn the graphical or
// the headless program, then poll the bus until the child's name has an owner.
// DBUS_SESSION_BUS_ADDRESS links the steps: a private bus is announced there, and the registration
// check connects to whatever it names. The two Process members record what was started here, and
// the destructor relies on them to end the instance before its private bus.
extern char** environ;

namespace snq {

namespace {

using Steady = std::chrono::steady_clock;
// The pause between two registration checks; with the default wait of 60 s that is at most about
// 300 rounds.
constexpr auto kRegistrationPoll = std::chrono::milliseconds(200);

// The first match wins. An unset variable and one set to nothing both come back as an empty
// string, which displayOf() treats alike.
std::string valueOf(const InstanceStarter::Environment& environment, const std::string& name) {
    for (const auto& [key, value] : environment)
        if (key == name)
            return value;
    return {};
}

// The graphical session the user's systemd manager knows (what the desktop imported into it);
// empty without a user manager.
InstanceStarter::Environment userManagerEnvironment() {
    InstanceStarter::Environment out;
    if (!sessionbus::userBusSocket())
        return out;
    auto systemctl = resources::findOnPath("systemctl");
    if (!systemctl)
        return out;
    auto result = Process::run({systemctl->string(), "--user", "show-environment"});
    if (!result || !result->status.exited || result->status.code != 0)
        return out;
    std::size_t begin = 0;
    const std::string& text = result->out;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        // Split at the first equals sign only, so a value keeps its own: "A=b=c" gives the name A
        // and the value "b=c". A line without one is skipped.
        if (auto equals = line.find('='); equals != std::string::npos)
            out.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        begin = end + 1;
    }
    return out;
}

} // namespace

InstanceStarter::InstanceStarter() : InstanceStarter(Options{}) {}

InstanceStarter::InstanceStarter(Options options) : options_(std::move(options)) {
    // Filled in once here, so that start() can use both paths without asking whether they were
    // given.
    if (options_.program.empty())
        options_.program = resources::prefix() / "bin" / "sonquill";
    if (options_.headlessProgram.empty())
        options_.headlessProgram = resources::libexecDir() / "sonquill-headless";
}

InstanceStarter::~InstanceStarter() {
    // Only an instance on the private bus is stopped here; one on the user's bus does not lose its
    // bus with this object. The order matters, since the instance is a client of the bus that ends
    // next.
    if (instance_.started() && bus_.started())
        stopInstance();
    if (bus_.started()) {
        bus_.stop();
        log::info("the private session bus ended");
    }
}

InstanceStarter::Environment InstanceStarter::displayOf(const Environment& environment) {
    Environment out;
    // Only these two decide whether there is a session. XDG_RUNTIME_DIR by itself gives an empty
    // result, because a login without graphics may have it too; DISPLAY=:0 together with
    // XDG_RUNTIME_DIR gives both pairs.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const std::string value = valueOf(environment, name);
        if (!value.empty())
            out.emplace_back(name, value);
    }
    if (out.empty())
        return out;
    for (const char* name : {"XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"}) {
        const std::string value = valueOf(environment, name);
        if (!value.empty())
            out.emplace_back(name, value);
    }
    return out;
}

InstanceStarter::Environment InstanceStarter::currentEnvironment() {
    Environment out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (auto equals = text.find('='); equals != std::string::npos)
            out.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

bool InstanceStarter::ensureBus(std::string* error) {
    if (sessionbus::useUserBus())
        return true;
    std::optional<std::filesystem::path> daemon = resources::findOnPath("dbus-daemon");
    if (!daemon) {
        // The PATH of a cron job can be very short, so the usual places are tried as well.
        for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"})
            if (::access(candidate, X_OK) == 0) {
                daemon = candidate;
                break;
            }
    }
    if (!daemon) {
        if (error)
            *error = "there is no session bus and no dbus-daemon to start one";
        return false;
    }
    Process::Options options;
    // With --nofork the daemon remains the direct child that bus_ can stop, and --print-address=1
    // sends the address to descriptor 1, the pipe read below.
    options.argv = {daemon->string(), "--session", "--nofork", "--print-address=1"};
    options.in = Process::Stdio::Null;
    options.out = Process::Stdio::Pipe;
    std::string why;
    if (!bus_.start(options, &why)) {
        if (error)
            *error = "no private session bus could be started: " + why;
        return false;
    }
    // The daemon prints its address as one line once it listens.
    std::string printed;
    // The line may arrive in pieces, so chunks are gathered until the newline. An empty chunk ends
    // the loop too, which keeps a daemon that prints nothing more from holding the launcher here.
    while (printed.find('\n') == std::string::npos) {
        const std::string chunk = bus_.readChunk(Process::Stream::Out, 1024);
        if (chunk.empty())
            break;
        printed += chunk;
    }
    const std::string address = printed.substr(0, printed.find('\n'));
    if (address.empty()) {
        bus_.stop();
        if (error)
            *error = "the private session bus printed no address";
        return false;
    }
    // The instance and every sonquill-remote the launcher runs use it.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    log::info("no session bus: started a private one at %s", address.c_str());
    return true;
}

std::optional<std::string> InstanceStarter::start(std::string* error) {
    // One object starts one instance: a second start would replace the process that
    // waitForInstance() and stopInstance() refer to.
    if (instance_.started()) {
        if (error)
            *error = "an instance was started already";
        return std::nullopt;
    }
    if (!ensureBus(error))
        return std::nullopt;

    Environment display = displayOf(currentEnvironment());
    // The session is asked about only when the launcher's own environment names no display and the
    // bus is not a private one. The variables come from one source or the other and are never
    // mixed. With a private bus and no display of its own, the launcher starts the headless
    // program.
    if (display.empty() && !bus_.started())
        display = displayOf(options_.sessionEnvironment ? *options_.sessionEnvironment
                                                        : userManagerEnvironment());
    withDisplay_ = !display.empty();

    Process::Options options;
    if (withDisplay_)
        options.argv = {options_.program.string()};
    else {
        options.argv = {options_.headlessProgram.string()};
        options.argv.insert(options.argv.end(), options_.headlessArguments.begin(),
                            options_.headlessArguments.end());
    }
    options.env = display;
    options.in = Process::Stdio::Null;
    std::string why;
    if (!instance_.start(options, &why)) {
        if (error)
            *error = options.argv[0] + " cannot be started: " + why;
        return std::nullopt;
    }
    // The ID is worked out from the child's process number, not reported by the child. The started
    // program must therefore register from that same process; a wrapper that forks would be waited
    // for under the wrong name.
    const std::string id = SNQApplication::_createIDFromPid(instance_.pid());
    log::info("started %s %s", withDisplay_ ? "Sonquill" : "Sonquill without a display",
              id.c_str());
    if (!instanceRegistered(SNQApplication::kBusNamePrefix + id, error)) {
        stopInstance();
        return std::nullopt;
    }
    return id;
}

bool InstanceStarter::instanceRegistered(const std::string& busName, std::string* error) {
    GError* raw = nullptr;
    // The connection is opened from the address directly and belongs to this call alone. The
    // message bus flag makes GLib send the initial Hello, which a bus requires before it accepts
    // other calls.
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    if (!connection) {
        GErrorPtr failure(raw);
        if (error)
            *error = std::string("the session bus cannot be reached: ") +
                     (failure ? failure->message : "unknown error");
        return false;
    }
    const auto deadline = Steady::now() + options_.registrationWait;
    for (;;) {
        // GLib wants the error pointer null before each call, and the error of the round before
        // has already been freed by its GErrorPtr.
        raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", busName.c_str()),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
        GErrorPtr failure(raw);
        gboolean owned = FALSE;
        // A failed call leaves owned at FALSE, so it counts as "not yet" and is tried again until
        // the deadline.
        if (reply)
            g_variant_get(reply.get(), "(b)", &owned);
        if (owned)
            break;
        // Looked at after the name and before the deadline: a child that died is reported at once
        // with its exit status or signal, without sitting out the rest of the wait.
        if (!instance_.isRunning()) {
            const Process::ExitStatus status = instance_.wait();
            if (error)
                *error = "the new instance ended before it registered (" +
                         (status.exited ? "exit status " + std::to_string(status.code)
                                        : "signal " + std::to_string(status.signal)) +
                         ")";
            return false;
        }
        if (Steady::now() >= deadline) {
            if (error)
                *error = "the new instance did not register within " +
                         std::to_string(options_.registrationWait.count() / 1000) + " s";
            return false;
        }
        // The instance registers once its start-up is done; nothing on this bus tells a client
        // without a main loop sooner.
        std::this_thread::sleep_for(kRegistrationPoll);
    }
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return true;
}

Process::ExitStatus InstanceStarter::waitForInstance() {
    if (!instance_.started())
        return {};
    return instance_.wait();
}

void InstanceStarter::stopInstance() {
    // Does nothing when no instance was started, so the launcher can call it after any failed
    // script, whether or not that script asked for an instance.
    if (instance_.started())
        instance_.stop(std::chrono::seconds(20));
}

} // namespace snq
