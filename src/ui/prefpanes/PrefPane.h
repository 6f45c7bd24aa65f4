// SPDX-License-Identifier: GPL-3.0-or-later
// What a preference pane module provides and what the preferences window calls on it.
//
// A pane module is a shared library in lib/sonquill/PreferencePanes/ that exports one C entry
// point, SNQPrefPaneCreate, making a new pane object for its bundle; the caller owns it. The
// window makes a new object on every selection, then calls loadMainView (nullptr: the pane is not
// shown), willSelect, and didSelect once the view is in the window; didUnselect when another pane
// replaces it, just before it is destroyed.
//
// Modules are loaded into the running program and link nothing of it: what they use of the
// program (the defaults store, logging, resources, the process runner) is found in the program
// when the module is loaded, so there is one defaults store, one log and one set of resources.
// Everything here is inline for the same reason. Main thread only.
#pragma once

#include "platform/core/Log.h"
#include "app/PrefPaneBundle.h"

#include <gtkmm/builder.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <stdexcept>
#include <string>

namespace snq {

class PrefPane {
  public:
    explicit PrefPane(const PrefPaneBundle& bundle) : bundle_(bundle) {}
    virtual ~PrefPane() = default;
    PrefPane(const PrefPane&) = delete;
    PrefPane& operator=(const PrefPane&) = delete;

    const PrefPaneBundle& bundle() const { return bundle_; }

    // Loads the bundle's interface file, takes its "mainView" and lets the pane set it up
    // (mainViewDidLoad). nullptr, with a log line, when any of that fails.
    Gtk::Widget* loadMainView() {
        if (mainView_ != nullptr)
            return mainView_;
        try {
            builder_ = Gtk::Builder::create_from_file(bundle_.interfaceFile().string());
            Gtk::Widget* view = nullptr;
            builder_->get_widget("mainView", view);
            if (view == nullptr)
                throw std::runtime_error("no mainView in " + bundle_.interfaceFile().string());
            mainView_ = view;
            mainViewDidLoad();
        } catch (const Glib::Error& e) {
            log::warning("Preference pane %s: %s", bundle_.identifier.c_str(), e.what().c_str());
            mainView_ = nullptr;
        } catch (const std::exception& e) {
            log::warning("Preference pane %s: %s", bundle_.identifier.c_str(), e.what());
            mainView_ = nullptr;
        }
        return mainView_;
    }

    // The view loadMainView made; the window's content holds it while the pane is shown.
    Gtk::Widget* mainView() const { return mainView_; }

    virtual void willSelect() {}
    virtual void didSelect() {}
    virtual void didUnselect() {}

  protected:
    // Connects the controls of the loaded view; may throw to refuse the view.
    virtual void mainViewDidLoad() {}

    const Glib::RefPtr<Gtk::Builder>& builder() const { return builder_; }

    // A widget of the pane's interface file; throws std::runtime_error when it lacks one.
    template <class T> T* widget(const char* id) const {
        T* w = nullptr;
        builder_->get_widget(id, w);
        if (w == nullptr)
            throw std::runtime_error(std::string("pane interface file lacks ") + id);
        return w;
    }

    // The window that shows the pane, the parent of its dialogs (nullptr before it is shown).
    Gtk::Window* window() const {
        if (mainView_ == nullptr)
            return nullptr;
        return dynamic_cast<Gtk::Window*>(mainView_->get_toplevel());
    }

  private:
    PrefPaneBundle bundle_;
    Glib::RefPtr<Gtk::Builder> builder_;
    Gtk::Widget* mainView_ = nullptr; // owned by its container once shown, else by builder_
};

} // namespace snq

extern "C" {
// The type of the entry point every pane module exports under PrefPaneBundle::kEntryPoint.
using SNQPrefPaneCreateFunction = snq::PrefPane* (*)(const snq::PrefPaneBundle* bundle);
// A new pane object for the bundle, or nullptr; the caller owns it.
snq::PrefPane* SNQPrefPaneCreate(const snq::PrefPaneBundle* bundle);
}
