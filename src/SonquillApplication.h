// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK application: the menu bar from MainMenu.ui with every command connected to
// AppController, the browser windows (MyDocument), the alerts as message dialogs, and the
// recording state shown on the action buttons and the window icon. It is AppController's View.
// Non-unique: several instances run side by side. Main thread only.
#pragma once

#include "src/AppController.h"

#include <gdkmm/pixbuf.h>
#include <giomm/menumodel.h>
#include <giomm/simpleaction.h>
#include <gtkmm/application.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace snq {

class MyDocument;

class SonquillApplication final : public Gtk::Application, public AppController::View {
  public:
    static Glib::RefPtr<SonquillApplication> create();
    ~SonquillApplication() override;

    // Available from start-up until the end of shutdown.
    AppController* controller() { return controller_.get(); }
    const std::list<std::unique_ptr<MyDocument>>& documents() const { return documents_; }
    Glib::RefPtr<Gio::MenuModel> actionMenu() const { return actionMenu_; }
    Glib::RefPtr<Gio::MenuModel> menuBar() const { return menuBar_; }

    MyDocument& newDocument();
    // "app.quit": the quit question, then the quit.
    void requestQuit();

    // A command of the menu bar that a later part of the program provides; until one is set the
    // command is disabled.
    void setCommandHandler(std::string_view action, std::function<void()> handler);

    // The named images of the program: "actionbuttonRed", "actionbuttonRedLight", ...,
    // "pause32x32", "NSApplicationIcon". From share/sonquill/images/<name>.png when present,
    // else drawn.
    static Glib::RefPtr<Gdk::Pixbuf> namedImage(const std::string& name);
    // The button image of a display state with the pause overlay dissolved over it when paused.
    static Glib::RefPtr<Gdk::Pixbuf> buttonImage(const std::string& name, bool paused);
    // The application icon, badged in its upper-right quarter with the button image (state != 0).
    static Glib::RefPtr<Gdk::Pixbuf> badgedIcon(const AppController::DisplayState& state);

    // AppController::View
    int runAlert(const AppController::Alert& alert) override;
    void displayRecordingState(const AppController::DisplayState& state) override;
    void validateMenus() override;
    void showProgressWindow() override;
    void showRepairPanel() override;
    void openFile(const std::filesystem::path& path) override;
    void openURL(const std::string& address) override;
    void terminate() override;

  protected:
    SonquillApplication();
    void on_startup() override;
    void on_activate() override;

  private:
    void addActions();
    void addAction(std::string_view name, std::function<void()> handler);
    void applyMenuAccelerators(const Glib::RefPtr<Gio::MenuModel>& menu);
    void quitNow();
    void publishInstance();
    void shutdown();
    bool documentWindowShouldClose(MyDocument* document);
    void forgetDocument(MyDocument* document);
    Gtk::Window* frontWindow();

    // The instance published on the session bus for other instances and sonquill-remote; gone
    // before the controller it drives.
    struct Remote;
    std::unique_ptr<Remote> remote_;
    std::unique_ptr<AppController> controller_;
    Glib::RefPtr<Gio::MenuModel> menuBar_;
    Glib::RefPtr<Gio::MenuModel> actionMenu_;
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>, std::less<>> actions_;
    std::map<std::string, std::function<void()>, std::less<>> handlers_;
    std::list<std::unique_ptr<MyDocument>> documents_;
    AppController::DisplayState display_;
    bool quitting_ = false;
};

} // namespace snq
