// SPDX-License-Identifier: GPL-3.0-or-later
// An alert a window shows about its own work ("Scheduler Error", button "Okay"): over the window
// when it is shown, never modal and never waiting, hidden by its button. The window keeps it in
// `slot`, which holds one alert at a time. Main thread only.
#pragma once

#include "platform/core/I18n.h"

#include <gtkmm/messagedialog.h>

#include <memory>
#include <string>

namespace snq {

inline void presentWindowAlert(std::unique_ptr<Gtk::Window>& slot, Gtk::Window& over,
                               const std::string& title, const std::string& message) {
    auto dialog = std::make_unique<Gtk::MessageDialog>(title, false, Gtk::MESSAGE_WARNING,
                                                       Gtk::BUTTONS_NONE, false);
    dialog->set_title(title);
    dialog->set_secondary_text(message);
    dialog->add_button(_("Okay"), Gtk::RESPONSE_OK);
    dialog->set_default_response(Gtk::RESPONSE_OK);
    if (over.get_visible())
        dialog->set_transient_for(over);
    Gtk::MessageDialog* shown = dialog.get();
    dialog->signal_response().connect([shown](int) { shown->hide(); });
    slot = std::move(dialog);
    slot->present();
}

} // namespace snq
