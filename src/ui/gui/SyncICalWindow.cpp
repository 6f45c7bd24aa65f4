// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/SyncICalWindow.h"

#include "ui/gui/InterfaceFile.h"
#include "ui/gui/WindowAlert.h"
#include "scheduling/CalendarScriptRunner.h"

#include <new>

namespace snq {

// The shared controller lives with its window until the process ends; never destroyed, as exit
// handlers run after the toolkit's wrappers are gone.
SyncICalController& SyncICalController::sharedInstance() {
    // Raw storage with placement new has no destructor registered for it, so nothing tears the
    // controller down at exit. The alignas is needed because a plain byte array promises no
    // alignment fit for the class.
    alignas(SyncICalController) static unsigned char storage[sizeof(SyncICalController)];
    // A function-local static is initialised once, on the first call; later calls return the same
    // pointer. The window is built first and handed over as the controller's view.
    static SyncICalController* controller = new (storage) SyncICalController(
        std::make_unique<SyncICalWindow>(), CalendarScriptRunner::sharedInstance());
    return *controller;
}

namespace {

// Column numbers in calendarStore. They must match the order and types the interface file declares
// there: a boolean first, then a string.
constexpr int kTickColumn = 0;
constexpr int kTitleColumn = 1;

} // namespace

SyncICalWindow::SyncICalWindow() : builder_(loadInterfaceFile("SyncICal")) {
    // A top-level window from a builder belongs to the caller, hence the unique_ptr. The child
    // widgets fetched below belong to their containers, so plain pointers are enough, and they are
    // valid only while the window exists.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    store_ = Glib::RefPtr<Gtk::ListStore>::cast_dynamic(builder_->get_object("calendarStore"));
    // cast_dynamic gives an empty pointer both for a missing object and for one of another type,
    // so either ends construction here rather than at the first reload.
    if (!store_)
        throw std::runtime_error("interface file lacks calendarStore");
    tableView_ = requiredWidget<Gtk::TreeView>(builder_, "tableView");
    // Held by the builder, which lives as long as the window.
    checkboxCell_ =
        Glib::RefPtr<Gtk::CellRendererToggle>::cast_dynamic(builder_->get_object("checkboxCell"))
            .get();
    deleteCheckBox_ = requiredWidget<Gtk::CheckButton>(builder_, "deleteCheckBox");
    okayButton_ = requiredWidget<Gtk::Button>(builder_, "okayButton");
    cancelButton_ = requiredWidget<Gtk::Button>(builder_, "cancelButton");
    progressIndicator_ = requiredWidget<Gtk::Spinner>(builder_, "progressIndicator");
    // Hidden until setBusy(true) shows it.
    progressIndicator_->set_visible(false);
}

SyncICalWindow::~SyncICalWindow() {
    alert_.reset(); // transient for the window: goes first
    window_.reset();
}

// Until this has run, controller_ is null and both toggleRow and reloadTable return without doing
// anything. The handlers keep a reference to the controller, so it must live as long as the
// widgets can emit signals.
void SyncICalWindow::attach(SyncICalController& controller) {
    controller_ = &controller;
    if (checkboxCell_ != nullptr)
        checkboxCell_->signal_toggled().connect(
            [this](const Glib::ustring& path) { toggleRow(Gtk::TreePath(path)[0]); });
    okayButton_->signal_clicked().connect([&controller] { controller.okay(); });
    cancelButton_->signal_clicked().connect([&controller] { controller.cancel(); });
    closeOnEscape(*window_);
    // Returning true stops GTK's default handling, which would destroy the window. The close
    // button therefore acts as Cancel, and the same window can be shown again later.
    window_->signal_delete_event().connect([&controller](GdkEventAny*) {
        controller.cancel();
        return true;
    });
}

// The new tick goes to the data source first and the table is then rebuilt from it, so the store
// never holds a state of its own. The row number serves both, since reloadTable appends rows in
// the source's order: path "2" in the table is row 2 in the source.
void SyncICalWindow::toggleRow(int row) {
    if (controller_ == nullptr || controller_->isBusy())
        return;
    SyncICalTableDataSource& source = controller_->dataSource();
    // A cell without a boolean value counts as unticked, so the first toggle ticks it.
    const bool ticked =
        source.objectValue(SyncICalTableDataSource::kCheckboxColumn, row).toBool().value_or(false);
    source.setObjectValue(!ticked, SyncICalTableDataSource::kCheckboxColumn, row);
    reloadTable();
}

// Rebuilds every row instead of patching the changed ones. Call it after any change to the data
// source, as nothing here watches the source.
void SyncICalWindow::reloadTable() {
    if (controller_ == nullptr)
        return;
    const SyncICalTableDataSource& source = controller_->dataSource();
    store_->clear();
    for (int row = 0; row < source.numberOfRows(); ++row) {
        Gtk::TreeRow r = *store_->append();
        r.set_value(kTickColumn, source.objectValue(SyncICalTableDataSource::kCheckboxColumn, row)
                                     .toBool()
                                     .value_or(false));
        r.set_value(kTitleColumn,
                    Glib::ustring(source.objectValue(SyncICalTableDataSource::kNameColumn, row)
                                      .toString()
                                      .value_or("")));
    }
}

// Reads the store rather than the data source, so it reports what is on display even if the source
// has changed since the last reload.
std::vector<std::string> SyncICalWindow::shownTitles() const {
    std::vector<std::string> titles;
    for (const Gtk::TreeRow& row : store_->children()) {
        Glib::ustring title;
        row.get_value(kTitleColumn, title);
        titles.push_back(title);
    }
    return titles;
}

std::vector<bool> SyncICalWindow::shownTicks() const {
    std::vector<bool> ticks;
    for (const Gtk::TreeRow& row : store_->children()) {
        bool ticked = false;
        row.get_value(kTickColumn, ticked);
        ticks.push_back(ticked);
    }
    return ticks;
}

Gtk::Window* SyncICalWindow::alertWindow() {
    // The alert's button only hides it and alert_ keeps the object, so a non-null pointer alone
    // does not mean that it is up.
    return alert_ && alert_->get_visible() ? alert_.get() : nullptr;
}

void SyncICalWindow::showWindow() {
    window_->show();
    window_->present();
}

void SyncICalWindow::closeWindow() {
    window_->hide();
}

// Okay, the table and the delete box are locked while work runs. Cancel is left alone, so the user
// can still press it meanwhile. toggleRow checks isBusy itself, since it can also be called
// directly.
void SyncICalWindow::setBusy(bool busy) {
    progressIndicator_->set_visible(busy);
    if (busy)
        progressIndicator_->start();
    else
        progressIndicator_->stop();
    okayButton_->set_sensitive(!busy);
    tableView_->set_sensitive(!busy);
    deleteCheckBox_->set_sensitive(!busy);
}

void SyncICalWindow::askToDelete(const std::string& question, const std::string& detail,
                                 std::function<void(bool yes)> answer) {
    // Not modal to the loop: the reply comes through the response handler. Cancel is the
    // default, so Enter never deletes.
    question_ = std::make_unique<Gtk::MessageDialog>(question, false, Gtk::MESSAGE_WARNING,
                                                     Gtk::BUTTONS_NONE, true);
    question_->set_title(_("Delete All Events"));
    question_->set_secondary_text(detail);
    question_->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    question_->add_button(_("Delete All"), Gtk::RESPONSE_ACCEPT);
    question_->set_default_response(Gtk::RESPONSE_CANCEL);
    // A transient dialog is tied to its parent on screen, so the link is made only when the parent
    // is visible.
    if (window_->get_visible())
        question_->set_transient_for(*window_);
    // The handler is stored inside the dialog it refers to, so a plain pointer is enough: it
    // cannot outlive its target.
    Gtk::MessageDialog* shown = question_.get();
    shown->signal_response().connect([shown, answer = std::move(answer)](int response) {
        // Hidden before the answer runs, so the question is off the screen while the controller
        // acts on it.
        shown->hide();
        // Only the "Delete All" button gives true. Cancel, Escape or closing the dialog arrive as
        // other response codes and count as no.
        answer(response == Gtk::RESPONSE_ACCEPT);
    });
    question_->present();
}

void SyncICalWindow::showAlert(const std::string& title, const std::string& message) {
    presentWindowAlert(alert_, *window_, title, message);
}

} // namespace snq
