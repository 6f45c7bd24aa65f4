// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/AIFFRepairPanelController.h"

#include "ui/gui/InterfaceFile.h"

#include "platform/core/I18n.h"
#include "platform/core/Resources.h"
#include "capture/AIFFRepair.h"

#include <glibmm/main.h>
#include <gtkmm/filefilter.h>

#include <cstdio>
#include <new>
#include <stdexcept>

namespace snq {

namespace {

// Drives a small window in which the user picks or types a file path, has a repair function run on
// it and reads the outcome as text. The path field is the one record of the chosen file: open()
// fills it through selectOpenPathPanelDidEnd() once the file chooser answers, and repair() reads
// it and passes it to repair_. The returned number goes through statusTextForResult() to the
// status label. Hiding the window empties both fields. Result codes are 32-bit numbers packed from
// four characters, first character highest, which fourCharCode() computes early enough to serve as
// switch labels.
constexpr std::int32_t fourCharCode(const char (&c)[5]) {
    return static_cast<std::int32_t>(
        (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
        (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3])));
}

// One byte of a result code as a character. A label takes UTF-8 only, so a byte that is not
// printable ASCII shows as "?".
char printable(std::uint32_t byte) {
    return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
}

} // namespace

// Lives until the process ends and is never destroyed: exit handlers run after the toolkit's
// wrappers are gone, and destroying a window then is not safe.
AIFFRepairPanelController& AIFFRepairPanelController::sharedInstance() {
    // Just the pointer is a static object, so no destructor is registered for the controller
    // itself. If the constructor throws, the pointer stays uninitialised and the next call builds
    // the panel again in the same storage.
    alignas(
        AIFFRepairPanelController) static unsigned char storage[sizeof(AIFFRepairPanelController)];
    static AIFFRepairPanelController* controller = new (storage) AIFFRepairPanelController(
        [](const std::filesystem::path& path) { return AIFFRepair::repairFileAtPath(path); });
    return *controller;
}

std::string AIFFRepairPanelController::statusTextForResult(std::int32_t code) {
    switch (code) {
    case 0:
        return "OK.  Repair should have been successful";
    case fourCharCode("pat?"):
        return "File does not exist";
    case fourCharCode("len?"):
        return "File is invalid - too small to fix";
    case fourCharCode("rhd?"):
        return "Could not read file header";
    case fourCharCode("fmt?"):
        return "File is not an Sonquill recorded AIFF file";
    case fourCharCode("fhd?"):
        return "An exception error occurred";
    default:
        break;
    }
    // Unsigned, so that shifting a negative code brings in zeros instead of copies of the sign
    // bit; u >> 24 then needs no mask.
    auto u = static_cast<std::uint32_t>(code);
    // The longest text has 33 characters (an 11-character number such as -2147483648 among them),
    // so 64 bytes leave room to spare.
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error %d, '%c%c%c%c'", static_cast<int>(code),
                  printable(u >> 24), printable((u >> 16) & 0xff), printable((u >> 8) & 0xff),
                  printable(u & 0xff));
    return text;
}

AIFFRepairPanelController::AIFFRepairPanelController(RepairFunction repairFunction)
    : repair_(std::move(repairFunction)), builder_(loadInterfaceFile("AIFFRepairPanel")) {
    // A top-level window from a builder belongs to the caller, hence the owning pointer; the
    // widgets fetched next live inside the window and are kept as plain pointers.
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    oFilenameTextField_ = requiredWidget<Gtk::Entry>(builder_, "oFilenameTextField");
    oStatusTextField_ = requiredWidget<Gtk::Label>(builder_, "oStatusTextField");
    chooseButton_ = requiredWidget<Gtk::Button>(builder_, "chooseButton");
    repairButton_ = requiredWidget<Gtk::Button>(builder_, "repairButton");

    chooseButton_->signal_clicked().connect([this] { open(); });
    repairButton_->signal_clicked().connect([this] { repair(); });
    oFilenameTextField_->signal_activate().connect([this] { repair(); });
    closeOnEscape(*window_);
    // Returning true stops GTK's default handling, which would destroy the window; the same window
    // can then be shown again.
    window_->signal_delete_event().connect([this](GdkEventAny*) {
        window_->hide();
        return true;
    });
    window_->signal_hide().connect([this] { clearFields(); });
    clearFields();
}

AIFFRepairPanelController::~AIFFRepairPanelController() {
    openPanel_.reset(); // transient for the window: goes first
}

void AIFFRepairPanelController::clearFields() {
    oFilenameTextField_->set_text("");
    oStatusTextField_->set_text("");
}

void AIFFRepairPanelController::showWindow() {
    window_->show();
    window_->present();
}

void AIFFRepairPanelController::open() {
    // openPanel_ is set exactly while a chooser is running, so a second click brings that one
    // forward instead of opening another.
    if (openPanel_) {
        openPanel_->present();
        return;
    }
    openPanel_ = std::make_unique<Gtk::FileChooserDialog>(*window_, _("Choose an AIFF Recording"),
                                                          Gtk::FILE_CHOOSER_ACTION_OPEN);
    openPanel_->set_modal(true); // a sheet over the panel
    openPanel_->set_select_multiple(false);
    openPanel_->add_button(_("Cancel"), Gtk::RESPONSE_CANCEL);
    openPanel_->add_button(_("Choose"), Gtk::RESPONSE_ACCEPT);
    openPanel_->set_default_response(Gtk::RESPONSE_ACCEPT);
    auto aiff = Gtk::FileFilter::create();
    aiff->set_name(_("AIFF recordings"));
    aiff->add_pattern("*.aiff");
    aiff->add_pattern("*.AIFF");
    openPanel_->add_filter(aiff);

    // Start where the current path points: its folder, and the file itself when it is there.
    std::filesystem::path current(std::string(oFilenameTextField_->get_text()));
    // With an error code, a path that cannot be examined counts as "no" instead of throwing. For
    // /music/a.aiff the chooser selects the file if it exists, else starts in /music if that
    // exists; a bare "a.aiff" that is not found has no parent folder, so the chooser keeps its own
    // default.
    std::error_code ec;
    if (!current.empty() && std::filesystem::is_regular_file(current, ec))
        openPanel_->set_filename(current.string());
    else if (!current.empty() && std::filesystem::is_directory(current.parent_path(), ec))
        openPanel_->set_current_folder(current.parent_path().string());

    openPanel_->signal_response().connect([this](int response) {
        // Read before the release below, after which openPanel_ is null.
        std::string path = response == Gtk::RESPONSE_ACCEPT
                               ? std::string(openPanel_->get_filename())
                               : std::string();
        openPanel_->hide();
        // Not destroyed inside its own signal: the main loop releases it a moment later.
        std::shared_ptr<Gtk::FileChooserDialog> ended(openPanel_.release());
        // The idle slot holds the last reference to the dialog, which goes when the slot has run
        // and is dropped.
        Glib::signal_idle().connect_once([ended] {});
        selectOpenPathPanelDidEnd(response == Gtk::RESPONSE_ACCEPT && !path.empty() ? 1 : 0, path);
    });
    openPanel_->show();
}

// Cancelling changes nothing: the earlier path and its status stay. A new path clears the status,
// which spoke of the previous file.
void AIFFRepairPanelController::selectOpenPathPanelDidEnd(int returnCode, const std::string& path) {
    if (returnCode != 1)
        return;
    oFilenameTextField_->set_text(path);
    oStatusTextField_->set_text("");
}

// Runs the repair directly in the signal handler, so the window does not respond until it returns.
// Apart from the empty path, nothing is checked here: a typed path that does not exist still
// reaches repair_, whose code says so.
void AIFFRepairPanelController::repair() {
    std::string path = oFilenameTextField_->get_text();
    if (path.empty()) {
        oStatusTextField_->set_text("No file selected");
        return;
    }
    oStatusTextField_->set_text(statusTextForResult(repair_(path)));
}

} // namespace snq
