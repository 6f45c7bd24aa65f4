// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK application: the menu bar from MainMenu.ui with every command connected to
// AppController, the browser windows (MyDocument) with the browser-wide commands (History menu,
// text size, pop-up blocking, web cache), the alerts as message dialogs, and the recording state
// shown on the action buttons and the window icon. It is AppController's View and provides its
// web engine settings. Non-unique: several instances run side by side. Main thread only.
#pragma once

#include "app/AppController.h"
#include "app/StatusBarModel.h"

#include <gdkmm/pixbuf.h>
#include <giomm/menu.h>
#include <giomm/menumodel.h>
#include <giomm/simpleaction.h>
#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace snq {

class AboutWindow;
class BrowserView;
class FindStationsController;
class FindStationsWindow;
class MprisService;
class MyDocument;
class SchedulingSheetController;

class SonquillApplication final : public Gtk::Application,
                                  public AppController::View,
                                  public AppController::Browser {
  public:
    static Glib::RefPtr<SonquillApplication> create();
    ~SonquillApplication() override;

    // Available from start-up until the end of shutdown.
    AppController* controller() { return controller_.get(); }
    const std::list<std::unique_ptr<MyDocument>>& documents() const { return documents_; }
    Glib::RefPtr<Gio::MenuModel> actionMenu() const { return actionMenu_; }
    Glib::RefPtr<Gio::MenuModel> menuBar() const { return menuBar_; }
    // The History menu of the menu bar, rebuilt whenever the history changes.
    Glib::RefPtr<Gio::MenuModel> historyMenu() const { return historyMenu_; }

    // A new, empty browser window. A window a page script opens passes the opener's view.
    MyDocument& newDocument(BrowserView* opener = nullptr);
    // The browser window in front: the one focused last (the newest when none was); null
    // when there is none.
    MyDocument* frontDocument();
    // The browser window that is the active window, if it is one.
    MyDocument* currentDocument();
    // Every window's status bar from the player, the recording and its levels (the timer's
    // work, about five times a second; public for tests that want it now).
    void updateStatusBars();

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
    void showAlert(const AppController::Alert& alert) override;
    void showNotice(const std::string& text) override;
    void displayRecordingState(const AppController::DisplayState& state) override;
    void validateMenus() override;
    void showProgressWindow() override;
    void showRepairPanel() override;
    void openFile(const std::filesystem::path& path) override;
    void openURL(const std::string& address) override;
    void showPage(const std::filesystem::path& page) override;
    bool networkAvailable() override;
    void terminate() override;
    void showBusyPanel(const std::string& text) override;
    void hideBusyPanel() override;

    // The scheduling sheet over the browser windows; available from start-up.
    SchedulingSheetController* schedulingSheet() { return schedulingSheet_.get(); }
    void notify(const DesktopNotice& notice) override;

    // Shows the file selected in the file manager (its ShowItems call on the session bus), or
    // opens its folder when no file manager answers.
    void showInFolder(const std::filesystem::path& path);

    // AppController::Browser
    void applyPopUpPreference() override;
    std::string applicationNameForUserAgent() override;

  protected:
    SonquillApplication();
    void on_startup() override;
    void on_activate() override;
    // Station lists and webcal: links the desktop hands over (the launcher entry's MIME types).
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;

  private:
    void addActions();
    void addAction(std::string_view name, std::function<void()> handler);
    void applyMenuAccelerators(const Glib::RefPtr<Gio::MenuModel>& menu);
    void quitNow();
    void publishInstance();
    void shutdown();
    bool documentWindowShouldClose(MyDocument* document);
    void rebuildHistoryMenu();
    // The bookmark commands, the tree's menu and opening a bookmark in a new window.
    void setUpBookmarks();
    void goToHistoryItem(const std::string& address);
    void toggleBlockPopUpWindows();
    void emptyCache();
    // Calendar subscriptions ("webcal://") a page asks for; the scheduler takes them.
    // `userAsked`: the user clicked for it; otherwise the user is asked first.
    void openWebCal(const std::string& address, bool userAsked);
    void forgetDocument(MyDocument* document);
    // A browser window closed by the end of its schedule: no question is asked. The last one
    // is closed too, and the program then ends once no encoding is left, unless a window was
    // opened again in the meantime.
    void closeDocumentAfterSchedule(Gtk::Window& window);
    void quitWhenEncodingsEnd();
    // The scheduler's commands of the menu bar and the scheduling sheet.
    void setUpScheduler();
    // File > Find Stations...: the station directory's window, made on first use.
    void showFindStations();
    FindStationsController& findStationsController();
    Gtk::Window* frontWindow();

    // The instance published on the session bus for other instances and sonquill-remote; gone
    // before the controller it drives.
    struct Remote;
    std::unique_ptr<Remote> remote_;
    std::unique_ptr<SchedulingSheetController> schedulingSheet_; // outlives the controller
    std::unique_ptr<AppController> controller_;
    // The current player for the desktop's media controls; gone before the controller.
    std::unique_ptr<MprisService> mpris_;
    // The Find Stations window over its controller; gone before the controller it drives.
    std::unique_ptr<FindStationsController> findStations_;
    std::unique_ptr<FindStationsWindow> findStationsWindow_;
    StatusBarModel statusModel_;
    // The notice that a page plays sound the recording cannot hear was given in this recording.
    bool pageSoundNoticeGiven_ = false;
    sigc::connection statusTimer_;
    Glib::RefPtr<Gio::MenuModel> menuBar_;
    Glib::RefPtr<Gio::MenuModel> actionMenu_;
    Glib::RefPtr<Gio::Menu> historyMenu_;
    Glib::RefPtr<Gio::Menu> bookmarksCommands_; // Show all bookmarks, Add Bookmark, ...
    Glib::RefPtr<Gio::Menu> bookmarksTreeMenu_; // under the Bookmarks menu's fifth entry
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>, std::less<>> actions_;
    std::map<std::string, std::function<void()>, std::less<>> handlers_;
    std::list<std::unique_ptr<MyDocument>> documents_;
    AppController::DisplayState display_;
    // The last "Cannot Open" notice (not modal; replaced by the next one).
    std::unique_ptr<Gtk::MessageDialog> notice_;
    // The informational panel shown while the calendar library works for a menu command.
    std::unique_ptr<Gtk::MessageDialog> busyPanel_;
    std::unique_ptr<AboutWindow> about_; // made on first use, kept for the next time
    int busyCalls_ = 0;               // the calls the panel is up for
    bool quitAfterEncodings_ = false; // the last window went with its schedule
    // The files the notifications sent in this run are about, by notice id: their actions name
    // the notice, never a path, so nothing else on the bus can have a file opened through them.
    std::map<std::string, std::filesystem::path, std::less<>> noticeFiles_;
    std::uint64_t finishObserver_ = 0;
    bool quitting_ = false;
};

} // namespace snq
