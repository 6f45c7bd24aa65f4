// SPDX-License-Identifier: GPL-3.0-or-later
#include "src/MyDocument.h"

#include "platform/Resources.h"
#include "src/capture_flags.h"

#include <glibmm/ustring.h>

#include <stdexcept>

namespace snq {

namespace {

// An id the .ui file lacks ends construction with an exception, so the other methods can use the
// stored pointers without null checks.
template <class T> T* widget(const Glib::RefPtr<Gtk::Builder>& builder, const char* name) {
    T* w = nullptr;
    builder->get_widget(name, w);
    if (w == nullptr)
        throw std::runtime_error(std::string("MyDocument.ui lacks ") + name);
    return w;
}

// Pieces of an address pasted across several lines are joined, each stripped of blanks.
std::string trimmedAddress(const std::string& text) {
    // With "ab \n  cd" the pieces "ab " and "  cd" are stripped and joined to "abcd"; blanks
    // inside a piece stay.
    std::string out;
    std::size_t start = 0;
    // Using <= gives empty text, or text ending in a newline, one last empty piece; start then
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        const auto first = piece.find_first_not_of(" \t\r\n");
        const auto last = piece.find_last_not_of(" \t\r\n");
        // A blank piece has no first character to keep, and substr at npos would throw.
        if (first != std::string::npos)
            out += piece.substr(first, last - first + 1);
        start = end + 1;
    }
    return out;
}

} // namespace

MyDocument::MyDocument(const Glib::RefPtr<Gio::MenuModel>& actionMenu)
    : builder_(Gtk::Builder::create_from_file(
          (resources::shareDir() / "ui" / "MyDocument.ui").string())) {
    // Gtk::Builder leaves deleting a top-level window to its caller, so window_ takes ownership
    // here.
    window_.reset(widget<Gtk::ApplicationWindow>(builder_, "window"));
    backButton_ = widget<Gtk::Button>(builder_, "backButton");
    forwardButton_ = widget<Gtk::Button>(builder_, "forwardButton");
    reloadButton_ = widget<Gtk::Button>(builder_, "reloadButton");
    builder_->get_widget_derived("locationTextField", locationTextField_);
    if (locationTextField_ == nullptr)
        throw std::runtime_error("MyDocument.ui lacks locationTextField");
    muteToggle_ = widget<Gtk::ToggleButton>(builder_, "muteToggle");
    actionButton_ = widget<Gtk::MenuButton>(builder_, "actionButton");
    actionButtonImage_ = widget<Gtk::Image>(builder_, "actionButtonImage");
    contentBox_ = widget<Gtk::Box>(builder_, "contentBox");

    docTitle_.clear();
    locationTextField_->set_text("");
    locationTextField_->signal_action().connect([this] { connectURL(); });
    actionButton_->set_menu_model(actionMenu);
    // The pressed image while the action menu is open.
    actionButton_->property_active().signal_changed().connect(
        [this] { showPressedImage(actionButton_->get_active()); });
    muteToggle_->signal_toggled().connect([this] {
        // set_active emits this signal too; without the guard, syncMuteToggle would write the flag
        // back and report a user's click that never happened.
        if (syncingMute_)
            return;
        gIsMute.store(muteToggle_->get_active() ? 1 : 0);
        muteToggled_.emit();
    });
    syncMuteToggle();
    // Back, forward and reload act on the web view, which the browser adds; until then only
    // reload has something to do (load the address again).
    reloadButton_->signal_clicked().connect([this] { connectURL(); });
    updateWindow();
}

MyDocument::~MyDocument() = default;

void MyDocument::updateActionButtonWithImage(const Glib::RefPtr<Gdk::Pixbuf>& image,
                                             const Glib::RefPtr<Gdk::Pixbuf>& alternateImage) {
    image_ = image;
    alternateImage_ = alternateImage;
    showPressedImage(actionButton_->get_active());
}

void MyDocument::showPressedImage(bool pressed) {
    // Without an alternate image the normal one also serves as pressed; if that is null as well,
    // the button keeps what it shows.
    const auto& shown = pressed && alternateImage_ ? alternateImage_ : image_;
    if (shown)
        actionButtonImage_->set(shown);
}

void MyDocument::syncMuteToggle() {
    syncingMute_ = true;
    muteToggle_->set_active(gIsMute.load() != 0);
    syncingMute_ = false;
}

void MyDocument::setDocTitle(std::string title) {
    docTitle_ = std::move(title);
    updateWindow();
}

std::string MyDocument::location() const {
    return locationTextField_->get_text();
}

void MyDocument::connectURL() {
    std::string text = trimmedAddress(locationTextField_->get_text());
    locationTextField_->set_text(text);
    // Only the comparison is lowercased, so the address keeps its case; rfind at position 0 tests
    // the prefix alone.
    if (Glib::ustring(text).lowercase().raw().rfind("www.", 0) == 0) {
        text = "http://" + text;
        locationTextField_->set_text(text);
    }
    connectURLAsString(text);
}

void MyDocument::connectURLAsString(const std::string& address) {
    std::string url = address;
    if (Glib::ustring(url).lowercase().raw().rfind("www.", 0) == 0)
        url = "http://" + url;
    url_ = url;
    updateWindow();
}

void MyDocument::updateWindow() {
    // The document title wins, then the address, then the program's name.
    window_->set_title(docTitle_.empty() ? (url_.empty() ? std::string("Sonquill") : url_)
                                         : docTitle_);
    // While the user is typing, the field has the focus and must not be overwritten.
    if (!locationTextField_->has_focus())
        locationTextField_->set_text(url_);
}

} // namespace snq
