// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/gui/ProgressController.h"

#include "src/gui/InterfaceFile.h"

#include "platform/Log.h"
#include "platform/Resources.h"
#include "src/encoding/EncoderPool.h"
#include "src/encoding/MusicLibrary.h"

#include <gtkmm/treeselection.h>

#include <new>
#include <stdexcept>

namespace snq {

namespace {

// Mirrors the encoding jobs of this instance in a GTK table. A start, progress or finish
// notification hands its userInfo to the data source, and reloadData() then copies the data source
// into the store behind the table. The two agree row for row only after that call, so every change
// to the data source must be followed by it; Stop relies on this when it turns selected rows into
// GUIDs. Stop itself changes no row: cancelled jobs alter the table only through later
// notifications.
constexpr const char* kStartNotification = "SNQ_ENCODING_START_NOTIFICATION";
constexpr const char* kProgressNotification = "SNQ_ENCODING_PROGRESS_NOTIFICATION";
constexpr const char* kFinishNotification = "SNQ_ENCODING_FINISH_NOTIFICATION";

// The store's columns, in the order of the interface file.
enum StoreColumn { kPercentText = 0, kFormatText = 1, kNameText = 2, kGuid = 3 };

// The columns are defined in the interface file, so they are read by index, and each index passed
// here must name a string column. The result is UTF-8 bytes, which compare directly with the data
// source's strings.
std::string cellText(const Gtk::TreeModel::Row& row, int column) {
    Glib::ustring text;
    row.get_value(column, text);
    return text;
}

// Each notification reloads every row, so most calls may find the text already in place.
void setCellText(const Gtk::TreeModel::Row& row, int column, const std::string& text) {
    if (cellText(row, column) != text) // unchanged cells are not redrawn
        row.set_value(column, Glib::ustring(text));
}

} // namespace

// Lives until the process ends and is never destroyed: exit handlers run after the toolkit's
// wrappers are gone, and destroying a window then is not safe.
ProgressController& ProgressController::sharedInstance() {
    // Raw static storage has no destructor to register at exit, unlike a static
    // ProgressController. If the constructor throws, the pointer below stays uninitialised and the
    // next call tries again in the same storage.
    alignas(ProgressController) static unsigned char storage[sizeof(ProgressController)];
    static ProgressController* controller = [] {
        auto* made = new (storage) ProgressController();
        made->setTerminateAction(
            [](const std::string& guid) { EncoderPool::sharedInstance().terminateGuid(guid); });
        return made;
    }();
    return *controller;
}

ProgressController::ProgressController(std::string instanceID)
    : dataSource_(std::move(instanceID)), builder_(loadInterfaceFile("Progress")) {
    // A top-level window from Gtk::Builder belongs to the caller, hence the unique_ptr. The other
    // widgets are held as plain pointers and must not be deleted here.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    noticeLabel_ = requiredWidget<Gtk::Label>(builder_, "noticeLabel");
    tableView_ = requiredWidget<Gtk::TreeView>(builder_, "tableView");
    clearButton_ = requiredWidget<Gtk::Button>(builder_, "clearButton");
    terminateButton_ = requiredWidget<Gtk::Button>(builder_, "terminateButton");
    // Null both when the object is missing and when it is not a ListStore.
    store_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder_->get_object("progressStore"));
    if (!store_)
        throw std::runtime_error("Progress.ui lacks progressStore");

    clearButton_->signal_clicked().connect([this] { clear(); });
    terminateButton_->signal_clicked().connect([this] { terminate(); });
    tableView_->get_selection()->signal_changed().connect(
        [this] { tableViewSelectionDidChange(); });
    // Closing hides the window; the controller and its list live on.
    closeOnEscape(*window_);
    // Returning true ends the handling of the event; otherwise GTK would go on to destroy the
    // window that window_ still points to.
    window_->signal_delete_event().connect([this](GdkEventAny*) {
        window_->hide();
        return true;
    });

    // Observers run on the main thread, like everything else here.
    auto& center = NotificationCenter::shared();
    // Registered after the lookups that can throw, so a broken interface file leaves no observer
    // holding a dead `this`.
    observers_[0] =
        center.observe(kStartNotification, [this](const Notification& n) { encodingDidStart(n); });
    observers_[1] = center.observe(kProgressNotification,
                                   [this](const Notification& n) { encodingDidProgress(n); });
    observers_[2] = center.observe(kFinishNotification,
                                   [this](const Notification& n) { encodingDidFinish(n); });
    // The music library's "showconvertingsongs" asks this instance for its list of conversions.
    observers_[3] = center.observe(MusicLibrary::kShowConvertingSongsNotification,
                                   [this](const Notification& n) {
                                       // A request meant for another running instance arrives here
                                       // too and is ignored.
                                       if (n.object == dataSource_.instanceID())
                                           showWindow();
                                   });
}

ProgressController::~ProgressController() {
    auto& center = NotificationCenter::shared();
    // The handlers capture `this`, so they are removed before any member is destroyed; 0 marks a
    // slot that was never filled.
    for (auto id : observers_)
        if (id != 0)
            center.removeObserver(id);
}

void ProgressController::showWindow() {
    window_->show();
    window_->present();
}

// Nothing here hides the label again: a notice stays until the next one replaces its text.
void ProgressController::showNotice(const std::string& text) {
    noticeLabel_->set_text(text);
    noticeLabel_->show();
    showWindow();
}

void ProgressController::reloadData() {
    // Rows only ever go at the end or leave (Clear), so walking the store and the data source
    // side by side keeps every remaining row, and with it the user's selection, in place.
    std::size_t row = 0;
    // With A, B, C in the store and A, C in the data source, A matches row 0 and is refreshed, B
    // differs from row 1 (C) and is erased, then C matches row 1. Store rows left over once the
    // data source is exhausted are erased as well.
    auto it = store_->children().begin();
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
            // erase() returns the row after the erased one, and `row` stays put so that the same
            // job is compared with that next row.
            it = store_->erase(it);
        }
    }
    // Starts where the walk stopped, so only jobs without a store row are appended.
    for (; row < dataSource_.numberOfRows(); ++row) {
        Gtk::TreeModel::Row added = *store_->append();
        added.set_value(kGuid, Glib::ustring(dataSource_.guidForRow(row)));
        added.set_value(kPercentText, Glib::ustring(dataSource_.objectValue(
                                          ProgressTableDataSource::kPercentColumn, row)));
        added.set_value(kFormatText, Glib::ustring(dataSource_.objectValue(
                                         ProgressTableDataSource::kFormatColumn, row)));
        added.set_value(kNameText, Glib::ustring(dataSource_.objectValue(
                                       ProgressTableDataSource::kNameColumn, row)));
    }
}

void ProgressController::encodingDidStart(const Notification& notification) {
    dataSource_.addProgress(notification.userInfo);
    reloadData();
}

void ProgressController::encodingDidProgress(const Notification& notification) {
    dataSource_.updateProgress(notification.userInfo);
    reloadData();
}

void ProgressController::encodingDidFinish(const Notification& notification) {
    // The finish notification first counts as a last progress update, then marks the job finished.
    dataSource_.updateProgress(notification.userInfo);
    dataSource_.finishProgress(notification.userInfo);
    // Only this instance's jobs make something to clear.
    if (dataSource_.hasFinishedEncodings())
        clearButton_->set_sensitive(true);
    reloadData();
}

void ProgressController::clear() {
    dataSource_.clearFinishedEncodings();
    // The finished rows have just left the data source; the next finished job of this instance
    // enables the button again.
    clearButton_->set_sensitive(false);
    reloadData();
}

void ProgressController::terminate() {
    std::vector<std::size_t> rows;
    // The list is flat, so the first index of a path is the row number. Rows are turned into GUIDs
    // before anything is cancelled, because row numbers may shift while a GUID keeps naming its
    // job.
    for (const Gtk::TreeModel::Path& path : tableView_->get_selection()->get_selected_rows())
        if (!path.empty())
            rows.push_back(static_cast<std::size_t>(path[0]));
    for (const std::string& guid : dataSource_.cancellableGuidsForRows(rows)) {
        // Calling an empty std::function would throw std::bad_function_call.
        if (terminateAction_)
            terminateAction_(guid);
        else
            log::warning("No encoder pool to cancel encoding %s", guid.c_str());
    }
}

void ProgressController::tableViewSelectionDidChange() {
    // Selected finished jobs enable the button too; terminate() leaves them out through
    // cancellableGuidsForRows().
    terminateButton_->set_sensitive(tableView_->get_selection()->count_selected_rows() > 0);
}

} // namespace snq
