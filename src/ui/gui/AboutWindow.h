// SPDX-License-Identifier: GPL-3.0-or-later
// The About window (application menu ▸ About Sonquill): the icon, the version, a short
// description, the licence and the credits of the toolkit and the libraries the program is
// built on. Not modal; closing hides it, and the next About shows the same window again. Main
// thread only.
#pragma once

#include <gtkmm/aboutdialog.h>

namespace snq {

class AboutWindow final : public Gtk::AboutDialog {
  public:
    AboutWindow();

    // Brings the window up over `parent` (may be null).
    void showOver(Gtk::Window* parent);
};

} // namespace snq
