// SPDX-License-Identifier: GPL-3.0-or-later
// A text entry that can draw a progress bar behind its text (the browser's address field) and
// takes dropped plain text: the drop replaces the whole text and then fires the field's action.
// Main thread only.
#pragma once

#include "ui/widgets/ProgressTextFieldCell.h"

#include <gtkmm/builder.h>
#include <gtkmm/entry.h>

#include <memory>

namespace snq {

class ProgressTextField : public Gtk::Entry {
  public:
    ProgressTextField();
    // For Gtk::Builder::get_widget_derived on a GtkEntry of an interface file.
    ProgressTextField(BaseObjectType* entry, const Glib::RefPtr<Gtk::Builder>& builder);
    ~ProgressTextField() override;

    const ProgressTextFieldCell& cell() const { return cell_; }

    bool isShowingProgressBar() const { return cell_.isShowingProgressBar(); }
    double progressBarValue() const { return cell_.progressBarValue(); }
    void setIsShowingProgressBar(bool showing);
    // Clamped to 0.0-1.0.
    void setProgressBarValue(double value);

    // The field's action: Enter in the field, and once after every drop of text.
    sigc::signal<void()>& signal_action() { return action_; }

    // What a drop does with its plain text: it becomes the field's text, and the action is queued
    // to the main loop (never run inside the drop). Empty text is refused.
    bool acceptDroppedText(const Glib::ustring& text);

  private:
    void setUp();
    void applyProgress();
    bool onDragMotion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time);
    void onDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                            const Gtk::SelectionData& data, guint info, guint time);

    ProgressTextFieldCell cell_;
    sigc::signal<void()> action_;
    // Queued actions hold a weak reference: a field destroyed before its action runs drops it.
    std::shared_ptr<ProgressTextField*> self_;
};

} // namespace snq
