// SPDX-License-Identifier: GPL-3.0-or-later
// Without a reachable session bus, the centre starts a private dbus-daemon, exports its address to
// children and ends it at exit. The centre is a per-process singleton, so the scenario runs in a
// child copy of this test program started with no bus in its environment.
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using namespace snq;

namespace {

bool inChild() {
    return std::getenv("SNQ_NOTIFY_PRIVATE_CHILD") != nullptr;
}

TEST(PrivateBus, ChildScenario) {
    if (!inChild())
        GTEST_SKIP() << "runs only inside PrivateBus.StartedWhenNoBusAndEndedAtExit";
    int heard = 0;
    NotificationCenter::shared().observe("SNQ_PRIVATE", [&](const Notification&) { ++heard; });
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    ASSERT_NE(*address, '\0');
    std::cout << "ADDRESS=" << address << std::endl;
    // A child finds the private bus through the exported address.
    auto result =
        Process::run({"/usr/bin/gdbus", "emit", "--session", "--object-path",
                      "/org/sonquill/Sonquill/Notifications", "--signal",
                      "org.sonquill.Sonquill.Notifications.Post", "SNQ_PRIVATE", "", "@a{sv} {}"});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status.code, 0) << result->err;
    EXPECT_TRUE(NotificationCenter::shared().post("SNQ_PRIVATE"));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return heard == 2; }));
}

TEST(PrivateBus, StartedWhenNoBusAndEndedAtExit) {
    if (inChild())
        GTEST_SKIP();
    test::TempDir runtime;
    Process child;
    Process::Options o;
    o.argv = {resources::executablePath().string(), "--gtest_filter=PrivateBus.ChildScenario"};
    o.env = {{"SNQ_NOTIFY_PRIVATE_CHILD", "1"},
             {"DBUS_SESSION_BUS_ADDRESS", ""},
             {"XDG_RUNTIME_DIR", runtime.path().string()},
             {"DISPLAY", ""}};
    o.out = Process::Stdio::Pipe;
    ASSERT_TRUE(child.start(o));
    std::string out = child.readAll(Process::Stream::Out);
    auto status = child.wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << out;
    auto at = out.find("ADDRESS=");
    ASSERT_NE(at, std::string::npos) << out;
    std::string address = out.substr(at + 8, out.find('\n', at) - at - 8);

    // The daemon went with the program: its address no longer answers.
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_EQ(c, nullptr) << "private bus still running at " << address;
    if (c != nullptr)
        g_object_unref(c);
    if (error != nullptr)
        g_error_free(error);
}

} // namespace
