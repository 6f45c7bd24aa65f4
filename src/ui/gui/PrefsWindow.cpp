// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/PrefsWindow.h"

#include "support/MRWFFileManagerExtensions.h"
#include "platform/core/Defaults.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "aacwrap/AACExport.h"
#include "encoding/LameCLIHelper.h"
#include "ui/gui/InterfaceFile.h"
#include "ui/prefpanes/PrefPane.h"

#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/separatortoolitem.h>

#include <algorithm>
#include <new>

namespace fs = std::filesystem;

namespace snq {
namespace {

// What the pane modules use of the program. They link none of it: it is found in the program
// that loads them, which exports its symbols (snq_pane_host). Naming it here makes every program
// that can show the panes contain it, whatever else it links; a module needing something missing
// from this list fails to load, with a log line.
[[gnu::used]] const void* const kFunctionsForPanes[] = {
    reinterpret_cast<const void*>(&Defaults::shared),
    reinterpret_cast<const void*>(
        +[](Process& p, const Process::Options& o, std::string* e) { return p.start(o, e); }),
    reinterpret_cast<const void*>(&log::warning),
    reinterpret_cast<const void*>(&whyFolderIsNotWritable),
    reinterpret_cast<const void*>(&AACExport::configureArguments),
    &SNQLameCLIHelperClass, // looked up by name by the LAME pane
};

} // namespace

PrefsWindow& PrefsWindow::sharedInstance() {
    // Never destroyed: its widgets must not outlive the toolkit at process exit.
    alignas(PrefsWindow) static unsigned char storage[sizeof(PrefsWindow)];
    static PrefsWindow* window = new (storage) PrefsWindow();
    return *window;
}

PrefsWindow::PrefsWindow() : builder_(loadInterfaceFile("PrefsWindow")) {
    window_.reset(requiredWidget<Gtk::Window>(builder_, "window"));
    toolbar_ = requiredWidget<Gtk::Toolbar>(builder_, "toolbar");
    contentView_ = requiredWidget<Gtk::Box>(builder_, "contentView");
    // Closing only hides: the controller and its window live as long as the program.
    window_->signal_delete_event().connect(
        [this](GdkEventAny*) {
            window_->hide();
            return true;
        },
        false);
    closeOnEscape(*window_);

    // awakeFromNib
    controller_.awakeFromNib();
    std::string loaded;
    for (const auto& pane : controller_.panes())
        loaded += (loaded.empty() ? "" : ", ") + pane.identifier;
    log::info("Preferences: %zu panes loaded (%s)", controller_.panes().size(), loaded.c_str());
    initialiseToolbar();
}

PrefsWindow::~PrefsWindow() {
    // The view leaves the window while its pane still exists, then the pane goes.
    if (currentPane_ && currentPane_->mainView() != nullptr)
        contentView_->remove(*currentPane_->mainView());
    currentPane_.reset();
}

void PrefsWindow::initialiseToolbar() {
    toolbar_->set_toolbar_style(Gtk::TOOLBAR_BOTH);
    gtk_widget_set_name(GTK_WIDGET(toolbar_->gobj()), PrefsController::kToolbarIdentifier);
    Gtk::RadioToolButton::Group group;
    for (const std::string& identifier : controller_.defaultPanes()) {
        if (identifier == PrefsController::kSeparatorItemIdentifier) {
            auto* separator = Gtk::manage(new Gtk::SeparatorToolItem());
            separator->show();
            toolbar_->append(*separator);
            continue;
        }
        auto item = controller_.itemForIdentifier(identifier);
        if (!item)
            continue; // no loaded pane: no toolbar item
        auto* button = Gtk::manage(new Gtk::RadioToolButton(group, item->label));
        button->set_tooltip_text(item->label);
        button->set_is_important(true);
        if (auto image = toolbarImage(*item))
            button->set_icon_widget(*Gtk::manage(new Gtk::Image(image)));
        button->get_accessible()->set_name(item->label);
        button->signal_toggled().connect([this, button, id = item->identifier] {
            if (markingSelection_ || !button->get_active())
                return;
            if (!selectPrefPaneWithBundleID(id)) {
                // The window keeps its pane; so does the toolbar.
                markingSelection_ = true;
                if (auto it = items_.find(currentIdentifier_); it != items_.end())
                    it->second->set_active(true);
                markingSelection_ = false;
            }
        });
        button->show_all();
        toolbar_->append(*button);
        items_.emplace(item->identifier, button);
    }
}

Glib::RefPtr<Gdk::Pixbuf>
PrefsWindow::toolbarImage(const PrefsController::ToolbarItem& item) const {
    // The pane's own image, then one of the program's images, then the icon theme's.
    constexpr int kSize = 32;
    for (const fs::path& file : {item.resourceFolder / (item.iconFile + ".png"),
                                 resources::shareDir() / "images" / (item.iconFile + ".png")}) {
        std::error_code ec;
        if (!fs::exists(file, ec))
            continue;
        try {
            return Gdk::Pixbuf::create_from_file(file.string(), kSize, kSize);
        } catch (const Glib::Error& e) {
            log::warning("Preferences: image %s unreadable: %s", file.c_str(), e.what().c_str());
        }
    }
    try {
        return Gtk::IconTheme::get_default()->load_icon(item.iconFile, kSize,
                                                        Gtk::ICON_LOOKUP_FORCE_SIZE);
    } catch (const Glib::Error& e) {
        log::warning("Preferences: no image %s for %s", item.iconFile.c_str(),
                     item.identifier.c_str());
    }
    return {};
}

void PrefsWindow::showPreferences() {
    if (!window_->get_visible())
        selectPrefPaneWithBundleID(PrefsController::kGeneralPrefPane);
    window_->present();
}

bool PrefsWindow::selectPrefPaneWithBundleID(std::string_view identifier) {
    const PrefPaneBundle* bundle = controller_.paneWithIdentifier(identifier);
    if (bundle == nullptr)
        return false;
    // A new pane object at every selection.
    auto create = reinterpret_cast<SNQPrefPaneCreateFunction>(bundle->principalClass);
    std::unique_ptr<PrefPane> pane(create(bundle));
    if (!pane)
        return false;
    Gtk::Widget* view = pane->loadMainView();
    if (view == nullptr)
        return false;
    pane->willSelect();

    // The old view leaves first (nothing is drawn while the window changes size), then its pane.
    if (currentPane_) {
        if (Gtk::Widget* old = currentPane_->mainView())
            contentView_->remove(*old);
        currentPane_->didUnselect();
        currentPane_.reset();
    }

    // The new size: the pane's, at least the minimum width, with the toolbar above it; the
    // window's left and top edges stay.
    int minimumHeight = 0, naturalHeight = 0, minimumWidth = 0, naturalWidth = 0;
    view->show();
    view->get_preferred_width(minimumWidth, naturalWidth);
    // The height the pane wants at the width it will have (wrapped text is shorter when wider).
    view->get_preferred_height_for_width(
        std::max(PrefsController::kMinimumContentWidth, naturalWidth), minimumHeight,
        naturalHeight);
    std::optional<int> toolbarHeight;
    if (toolbar_->get_visible()) {
        int minimum = 0, natural = 0;
        toolbar_->get_preferred_height(minimum, natural);
        toolbarHeight = natural;
    }
    PrefsController::Rect current;
    window_->get_position(current.x, current.y);
    window_->get_size(current.width, current.height);
    const auto next =
        PrefsController::contentRectForPane(current, naturalWidth, naturalHeight, toolbarHeight);
    contentView_->set_size_request(next.width, naturalHeight);
    contentView_->pack_start(*view, true, true);
    window_->resize(next.width, next.height);
    if (window_->get_visible())
        window_->move(next.x, next.y);

    currentPane_ = std::move(pane);
    currentIdentifier_ = std::string(identifier);
    currentPane_->didSelect();

    // The pane's toolbar item shows as the selected one.
    if (auto it = items_.find(identifier); it != items_.end()) {
        markingSelection_ = true;
        it->second->set_active(true);
        markingSelection_ = false;
    }
    return true;
}

} // namespace snq
