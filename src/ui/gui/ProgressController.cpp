// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/ProgressController.h"

#include "ui/gui/InterfaceFile.h"

#include "platform/core/Log.h"
#include "platform/core/Resources.h"
#include "encoding/EncoderPool.h"
#include "encoding/MusicLibrary.h"

#include "platform/core/I18n.h"

#include <gdkmm/monitor.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/treeselection.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace snq {

namespace {

// Keeps a table of encoding jobs in step with the encoding notifications and hands requests to
// stop a job to a callback. A notification changes the data source first; reloadData() then
// carries the result into the GTK list store behind the table. Row numbers from the view are used
// directly as data source rows, so both must hold the same jobs in the same order, and code that
// changes the data source has to call reloadData() afterwards. Stopping a job does not touch the
// table: its row changes when a later notification reports on the job.
constexpr const char* kStartNotification = "SNQ_ENCODING_START_NOTIFICATION";
constexpr const char* kProgressNotification = "SNQ_ENCODING_PROGRESS_NOTIFICATION";
constexpr const char* kFinishNotification = "SNQ_ENCODING_FINISH_NOTIFICATION";

// The store's columns, in the order of the interface file.
enum StoreColumn { kPercentText = 0, kFormatText = 1, kNameText = 2, kGuid = 3 };

std::string cellText(const Gtk::TreeModel::Row& row, int column) {
    Glib::ustring text;
    row.get_value(column, text);
    return text;
}

void setCellText(const Gtk::TreeModel::Row& row, int column, const std::string& text) {
    if (cellText(row, column) != text) // unchanged cells are not redrawn
        row.set_value(column, Glib::ustring(text));
}

} // namespace

// Lives until the process ends and is never destroyed: exit handlers run after the toolkit's
// wrappers are gone, and destroying a window then is not safe.
ProgressController& ProgressController::sharedInstance() {
    // Raw aligned storage plus placement new: the static object is a plain pointer, so no
    // destructor is registered to run at exit.
    alignas(ProgressController) static unsigned char storage[sizeof(ProgressController)];
    // The initialiser runs once. If the constructor throws, the static stays uninitialised and the
    // next call tries again.
    static ProgressController* controller = [] {
        auto* made = new (storage) ProgressController();
        // Set before the reference is handed out, so no caller sees the shared controller without
        // a way to cancel.
        made->setTerminateAction(
            [](const std::string& guid) { EncoderPool::sharedInstance().terminateGuid(guid); });
        return made;
    }();
    return *controller;
}

ProgressController::ProgressController(std::string instanceID)
    : dataSource_(std::move(instanceID)), builder_(loadInterfaceFile("Progress")) {
    // The window is owned here; the other widgets are plain pointers that are used only while it
    // exists.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    noticeLabel_ = requiredWidget<Gtk::Label>(builder_, "noticeLabel");
    tableView_ = requiredWidget<Gtk::TreeView>(builder_, "tableView");
    clearButton_ = requiredWidget<Gtk::Button>(builder_, "clearButton");
    terminateButton_ = requiredWidget<Gtk::Button>(builder_, "terminateButton");
    // The cast gives an empty pointer both when the object is missing and when it has another
    // type, so the one check below covers both.
    store_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder_->get_object("progressStore"));
    if (!store_)
        throw std::runtime_error("Progress.ui lacks progressStore");

    clearButton_->signal_clicked().connect([this] { clear(); });
    terminateButton_->signal_clicked().connect([this] { terminate(); });
    tableView_->get_selection()->signal_changed().connect(
        [this] { tableViewSelectionDidChange(); });
    tableView_->signal_row_activated().connect(
        [this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
            if (!path.empty())
                openRow(std::size_t(path[0]));
        });
    // Connected ahead of the tree view's own handler (the final false). Returning true keeps that
    // handler from seeing the click, so a right click inside a selection of several rows leaves
    // them all selected; other clicks return false and are processed as usual.
    tableView_->signal_button_press_event().connect(
        [this](GdkEventButton* event) {
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
                return false;
            Gtk::TreeModel::Path path;
            if (!tableView_->get_path_at_pos(int(event->x), int(event->y), path) || path.empty())
                return false;
            // A right click outside the selection makes the clicked row the only selected one.
            if (!tableView_->get_selection()->is_selected(path)) {
                tableView_->get_selection()->unselect_all();
                tableView_->get_selection()->select(path);
            }
            popUpContextMenu(std::size_t(path[0]), reinterpret_cast<GdkEvent*>(event));
            return true;
        },
        false);
    // The context menu of a row: what is done with a finished file, and Stop.
    auto item = [this](const std::string& label, std::function<void()> action) {
        // The menu takes over the managed item when it is appended. The order of the item() calls
        // below matters, because popUpContextMenu() tells the entries apart by position.
        auto* i = Gtk::manage(new Gtk::MenuItem(label));
        i->signal_activate().connect(std::move(action));
        contextMenu_.append(*i);
        return i;
    };
    // The file is looked up when the entry is chosen, not when the menu opens; an empty path means
    // there is nothing to show.
    item(_("Show in Folder"), [this] {
        if (auto file = dataSource_.finishedFileForRow(menuRow_); !file.empty() && showInFolder_)
            showInFolder_(file);
    });
    item(_("Play"), [this] { openRow(menuRow_); });
    item(_("Copy Path"), [this] {
        if (auto file = dataSource_.finishedFileForRow(menuRow_); !file.empty())
            Gtk::Clipboard::get()->set_text(file.string());
    });
    // Acts on the row the menu was opened for, whatever else is selected, unlike the Stop button.
    item(_("Stop"), [this] {
        for (const std::string& guid : dataSource_.cancellableGuidsForRows({menuRow_}))
            if (terminateAction_)
                terminateAction_(guid);
    });
    contextMenu_.show_all();
    contextMenu_.attach_to_widget(*tableView_);
    // Closing hides the window; the controller and its list live on.
    closeOnEscape(*window_);
    window_->signal_delete_event().connect([this](GdkEventAny*) {
        // Returning true marks the event as handled; otherwise GTK would go on to destroy the
        // window.
        window_->hide();
        return true;
    });

    // Observers run on the main thread, like everything else here.
    auto& center = NotificationCenter::shared();
    observers_[0] =
        center.observe(kStartNotification, [this](const Notification& n) { encodingDidStart(n); });
    observers_[1] = center.observe(kProgressNotification,
                                   [this](const Notification& n) { encodingDidProgress(n); });
    observers_[2] = center.observe(kFinishNotification,
                                   [this](const Notification& n) { encodingDidFinish(n); });
    // The music library's "showconvertingsongs" asks this instance for its list of conversions.
    observers_[3] = center.observe(MusicLibrary::kShowConvertingSongsNotification,
                                   [this](const Notification& n) {
                                       if (n.object == dataSource_.instanceID())
                                           showWindow();
                                   });
}

// The observers' callbacks capture this, so they must be gone before the members are. An id of 0
// marks a slot that was never filled.
ProgressController::~ProgressController() {
    auto& center = NotificationCenter::shared();
    for (auto id : observers_)
        if (id != 0)
            center.removeObserver(id);
}

void ProgressController::showWindow() {
    // Shown before it is placed, since placeOnScreen() gives up while the window has no GDK
    // window, which it gets on being realised.
    window_->show();
    placeOnScreen();
    window_->present();
}

void ProgressController::showNotice(const std::string& text) {
    noticeLabel_->set_text(text);
    noticeLabel_->show();
    showWindow();
}

void ProgressController::placeOnScreen() {
    auto display = window_->get_display();
    if (!display || !window_->get_window())
        return;
    auto monitor = display->get_monitor_at_window(window_->get_window());
    if (!monitor)
        return;
    Gdk::Rectangle area;
    monitor->get_workarea(area);
    int x = 0, y = 0, width = 0, height = 0;
    window_->get_position(x, y);
    // Shrinking comes before clamping: it keeps the upper limit from falling below the lower one,
    // which std::clamp requires. With a work area from x = 0, 1920 wide, a window 800 wide at x =
    // 1500 moves to 1920 - 800 = 1120; one 2500 wide is cut to 1920 and can only sit at x = 0.
    window_->get_size(width, height);
    // Smaller than the work area when it cannot fit, then kept inside it.
    width = std::min(width, area.get_width());
    height = std::min(height, area.get_height());
    const int nx = std::clamp(x, area.get_x(), area.get_x() + area.get_width() - width);
    const int ny = std::clamp(y, area.get_y(), area.get_y() + area.get_height() - height);
    // The size is read again because width and height may have been reduced above; resize and move
    // are called only when something differs.
    int w0 = 0, h0 = 0;
    window_->get_size(w0, h0);
    if (width != w0 || height != h0)
        window_->resize(width, height);
    if (nx != x || ny != y)
        window_->move(nx, ny);
}

void ProgressController::openRow(std::size_t row) {
    const std::filesystem::path file = dataSource_.finishedFileForRow(row);
    if (!file.empty() && openFile_)
        openFile_(file);
}

void ProgressController::popUpContextMenu(std::size_t row, GdkEvent* event) {
    menuRow_ = row;
    // Finished and having a file are separate questions: a finished job without a file gets all
    // four entries greyed out.
    const bool done = !dataSource_.finishedFileForRow(row).empty();
    const auto items = contextMenu_.get_children();
    // Entries 0 to 2 need a finished file, entry 3 (Stop) needs a job that has not finished. An
    // entry added before Stop must change the 3 here.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->set_sensitive(i < 3 ? done : !dataSource_.isFinishedForRow(row));
    // Without an event the entries are still set for the row, but no menu pops up.
    if (event != nullptr)
        contextMenu_.popup_at_pointer(event);
}

void ProgressController::reloadData() {
    // Rows only ever go at the end or leave (Clear), so walking the store and the data source
    // side by side keeps every remaining row, and with it the user's selection, in place.
    std::size_t row = 0;
    auto it = store_->children().begin();
    // The GUID cell is what pairs a store row with a job. Example: the store holds A, B, C and the
    // data source A, C, D. A matches; B is compared with C and erased; C matches; D is left for
    // the loop below. If the remaining jobs ever changed order, rows would be erased and appended
    // anew, losing their selection.
    while (it != store_->children().end()) {
        if (row < dataSource_.numberOfRows() &&
            cellText(*it, kGuid) == dataSource_.guidForRow(row)) {
            setCellText(*it, kPercentText,
                        dataSource_.objectValue(ProgressTableDataSource::kPercentColumn, row));
            setCellText(*it, kFormatText,
                        dataSource_.objectValue(ProgressTableDataSource::kFormatColumn, row));
            setCellText(*it, kNameText,
                        dataSource_.objectValue(ProgressTableDataSource::kNameColumn, row));
            ++it;
            ++row;
        } else {
            // erase() returns the row after the erased one. The data source row stays where it is,
            // as it has not found its match yet. Once the data source runs out, the remaining
            // store rows end here too.
            it = store_->erase(it);
        }
    }
    // Continues from the first job without a store row; after the walk above, these are the newly
    // added ones.
    for (; row < dataSource_.numberOfRows(); ++row) {
        Gtk::TreeModel::Row added = *store_->append();
        // This hidden key must be set, or the next reload would not recognise the row and would
        // replace it.
        added.set_value(kGuid, Glib::ustring(dataSource_.guidForRow(row)));
        added.set_value(kPercentText, Glib::ustring(dataSource_.objectValue(
                                          ProgressTableDataSource::kPercentColumn, row)));
        added.set_value(kFormatText, Glib::ustring(dataSource_.objectValue(
                                         ProgressTableDataSource::kFormatColumn, row)));
        added.set_value(kNameText, Glib::ustring(dataSource_.objectValue(
                                       ProgressTableDataSource::kNameColumn, row)));
    }
}

// The Stop button is refreshed as well, because a new unfinished job enables it even with nothing
// selected.
void ProgressController::encodingDidStart(const Notification& notification) {
    dataSource_.addProgress(notification.userInfo);
    reloadData();
    tableViewSelectionDidChange();
}

void ProgressController::encodingDidProgress(const Notification& notification) {
    dataSource_.updateProgress(notification.userInfo);
    reloadData();
}

void ProgressController::encodingDidFinish(const Notification& notification) {
    // The closing notification first goes through the ordinary update, and only then is the job
    // finished.
    dataSource_.updateProgress(notification.userInfo);
    dataSource_.finishProgress(notification.userInfo);
    // Only this instance's jobs make something to clear.
    if (dataSource_.hasFinishedEncodings())
        clearButton_->set_sensitive(true);
    reloadData();
    tableViewSelectionDidChange();
}

// The data source drops the jobs first, and the reload then erases their rows. The button stays
// off until encodingDidFinish() finds a finished job again.
void ProgressController::clear() {
    dataSource_.clearFinishedEncodings();
    clearButton_->set_sensitive(false);
    reloadData();
    tableViewSelectionDidChange();
}

void ProgressController::terminate() {
    std::vector<std::size_t> rows;
    // In a flat list the first index of a path is the row number. With nothing selected the vector
    // stays empty, and the choice of job is left to the data source.
    for (const Gtk::TreeModel::Path& path : tableView_->get_selection()->get_selected_rows())
        if (!path.empty())
            rows.push_back(static_cast<std::size_t>(path[0]));
    for (const std::string& guid : dataSource_.cancellableGuidsForRows(rows)) {
        if (terminateAction_)
            terminateAction_(guid);
        else
            log::warning("No encoder pool to cancel encoding %s", guid.c_str());
    }
}

// Called after selection changes and after jobs start, finish or are cleared, since either
// condition can change then. With no selection, one running job keeps Stop enabled; when that job
// finishes, Stop goes grey.
void ProgressController::tableViewSelectionDidChange() {
    // Without a selection Stop acts on the job being encoded.
    terminateButton_->set_sensitive(tableView_->get_selection()->count_selected_rows() > 0 ||
                                    dataSource_.hasUnfinishedEncodings());
}

} // namespace snq
