// SPDX-License-Identifier: GPL-3.0-or-later
// The instance registry: every running Sonquill is an instance "SNQ<pid>" that owns the bus name
// org.sonquill.Sonquill.SNQ<pid> on the session bus and serves there, at /org/sonquill/Sonquill,
// the protocol other instances use (interface org.sonquill.Sonquill.SNQApplicationASDOProtocol):
// the recording commands (one-way, the sender does not wait) and the state queries (answered).
// Every instance also queues for org.sonquill.Sonquill; whichever holds it is the front instance
// and takes the scripting commands of sonquill-remote (ScriptingCommands).
//
// Main thread only: bus requests are served by the main loop of the thread that made the object.
// No GUI code: the application's side is the Delegate.
#pragma once

#include "platform/core/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace snq {

class ScriptingCommands;

class SNQApplication {
  public:
    static constexpr const char* kBusNamePrefix = "org.sonquill.Sonquill.";
    static constexpr const char* kFrontBusName = "org.sonquill.Sonquill";
    static constexpr const char* kObjectPath = "/org/sonquill/Sonquill";
    static constexpr const char* kProtocolInterface =
        "org.sonquill.Sonquill.SNQApplicationASDOProtocol";

    // What the application does for its instance: the recording operations of the application
    // controller and the windows. Called on the main thread, with arguments already checked
    // (names are strings cleaned for use as folder names, addresses have an accepted scheme).
    class Delegate {
      public:
        virtual ~Delegate() = default;
        // Starts recording; the names come from "broadcastername", "showname" and "djname".
        // False when no recording could be started (the folder or file cannot be made).
        virtual bool recordSessionWithDict(const plist::Dict& dict) = 0;
        virtual void stop() = 0;
        virtual void splitNow() = 0;
        // Shows the recording folder in the file manager.
        virtual void showDownloads() = 0;
        virtual void showPreferences() = 0;
        // The normal quit path of the application.
        virtual void terminate() = 0;
        // Opens a browser window when none is open, then loads the address in the front one.
        virtual void connectURLAsString(const std::string& url) = 0;
        // Brings all windows of the application to the front.
        virtual void arrangeInFront() = 0;
        // Hands a schedule ("fromDate" and "toDate" are dates) to the scheduler.
        virtual void scheduleRecordingWithDict(const plist::Dict& schedule) = 0;
        // Starts a further instance of the program (launchNewInstance).
        virtual void newKWETask() = 0;
        // gIsMute was set remotely: whatever shows it follows.
        virtual void muteChanged() {}
    };

    struct Options {
        // The bus to publish on; null: the session bus, when one is configured. Not owned: a
        // caller's connection must outlive the object.
        GDBusConnection* connection = nullptr;
    };

    // "SNQ" and the process ID in decimal, no padding: 4711 gives "SNQ4711".
    static std::string _createIDFromPid(std::int32_t pid);
    // True for what _createIDFromPid can give ("SNQ" and a positive decimal number).
    static bool isInstanceID(std::string_view text);

    // Publishes the instance (see isRegistered). The delegate must outlive the object.
    SNQApplication(Delegate& delegate, Options options);
    explicit SNQApplication(Delegate& delegate);
    // Withdraws the published objects and gives the names back.
    ~SNQApplication();
    SNQApplication(const SNQApplication&) = delete;
    SNQApplication& operator=(const SNQApplication&) = delete;

    const std::string& snqID() const { return snqID_; }
    // The instance name was registered. When it was not, the instance works on locally and no
    // other process can reach it (the reason is logged).
    bool isRegistered() const { return registered_; }
    // The connection the instance is published on; null when there is none.
    GDBusConnection* connection() const { return connection_; }
    Delegate& delegate() const { return delegate_; }

    // ---- the protocol, carried out on this instance -----------------------------------------
    // Each refuses arguments of the wrong type or an address of another scheme: false (and
    // `error`) without calling the delegate. startRecordingWithDict also answers false, with
    // kRecordingNotStarted as `error`, when the delegate could not start the recording.
    static constexpr const char* kRecordingNotStarted = "the recording could not be started";
    // The bus error of a command that was carried out and failed (its arguments were fine).
    static constexpr const char* kFailedError = "org.freedesktop.DBus.Error.Failed";
    bool startRecordingWithDict(const plist::Dict& dict, std::string* error = nullptr);
    void stopRecording();
    void splitNow();
    void showDownloads();
    void showPreferences();
    void terminateSNQ();
    void setMute(bool mute);
    bool connectURLAsString(const std::string& url, std::string* error = nullptr);
    bool scheduleRecordingWithDict(const plist::Dict& schedule, std::string* error = nullptr);
    // Test-and-set under the scheduling lock: true (and the instance reserved) exactly when
    // nothing plays, records, is scheduled or reserved.
    bool reserveForScheduling();
    bool isScheduled() const;
    bool isMute() const;
    bool isRecording() const;
    bool isPlaying() const;

    // The IDs of every registered instance, this one included, in ascending order of process ID.
    std::vector<std::string> snqIDs() const;
    // The bus name of the instance with that ID when it is another registered instance;
    // empty for this instance, a malformed ID, or an instance that is not running.
    std::string busNameOfOtherInstance(std::string_view id) const;

    // Starts `executable` (the program's own by default) again with no arguments, detached: the
    // new process is not our child, so nothing waits for it and no zombie remains. False (and
    // logged) when it could not be started.
    static bool launchNewInstance(const std::filesystem::path& executable = {});

  private:
    struct Exported;

    bool _vendMyselfAs(const std::string& name);
    void withdraw();

    Delegate& delegate_;
    std::string snqID_;
    GDBusConnection* connection_ = nullptr; // owns one reference when non-null
    bool registered_ = false;
    std::unique_ptr<Exported> exported_;
    std::unique_ptr<ScriptingCommands> scripting_;
};

} // namespace snq
