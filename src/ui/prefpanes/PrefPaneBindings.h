// SPDX-License-Identifier: GPL-3.0-or-later
// The panes' controls bound to user defaults, the stand-in for the shared defaults controller's
// bindings: a control shows its key's value, a change by the user is stored at once (and so seen
// by the next job, split or navigation), and a change from anywhere else (another pane, the menu,
// another program writing the file) is shown at once. Derived properties are functions re-run
// whenever one of their keys changes. Observers and signal handlers end with this object, which a
// pane holds for as long as it exists. Main thread only.
#pragma once

#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/togglebutton.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace snq {

class Defaults;

class PrefPaneBindings {
  public:
    explicit PrefPaneBindings(Defaults& defaults);
    ~PrefPaneBindings();
    PrefPaneBindings(const PrefPaneBindings&) = delete;
    PrefPaneBindings& operator=(const PrefPaneBindings&) = delete;

    Defaults& defaults() { return defaults_; }

    // A check box and a flag.
    void bindCheck(Gtk::ToggleButton& box, const char* key);
    // A spin button and a number: an integer when the button shows no decimals, else a real.
    void bindSpin(Gtk::SpinButton& spin, const char* key);
    // A menu whose item ids are the decimal values of an integer key. A value that no item has
    // leaves the menu without a selection.
    void bindMenu(Gtk::ComboBoxText& menu, const char* key);
    // Radio buttons, each standing for one value of an integer key.
    void bindRadios(const std::vector<std::pair<Gtk::RadioButton*, std::int64_t>>& buttons,
                    const char* key);
    // A one-line text field and a string, stored on every change.
    void bindEntry(Gtk::Entry& entry, const char* key);

    // Runs `update` now and again whenever one of `keys` changes.
    void follow(std::initializer_list<const char*> keys, std::function<void()> update);

    // A pane's own signal handler, disconnected with the bindings (before the pane is gone).
    void track(sigc::connection connection) { connections_.push_back(std::move(connection)); }

  private:
    // Runs `show` now and on every change of `key`, with updating_ set.
    void observe(const char* key, std::function<void()> show);

    Defaults& defaults_;
    std::vector<std::uint64_t> observers_;
    std::vector<sigc::connection> connections_;
    bool updating_ = false;
};

} // namespace snq
