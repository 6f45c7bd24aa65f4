// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/widgets/ProgressTextField.h"

#include "platform/core/MainThread.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/stylecontext.h>

namespace snq {

namespace {

// The entry's own progress node, drawn by GTK between the background and the text. Themes draw
// it as a thin line under the text; here it fills the field's height, with rounded caps that
// keep their size while the middle stretches with the value.
constexpr const char* kProgressCss = R"css(
entry.snq-progress progress {
    margin: 1px 0;
    border: none;
    border-radius: 3px;
    box-shadow: none;
    background-color: transparent;
    background-image: linear-gradient(to bottom, #d7e7fb, #a9c8f0 60%, #9abfee);
}
)css";

Glib::RefPtr<Gtk::CssProvider> progressCss() {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(kProgressCss);
        return css;
    }();
    return provider;
}

} // namespace

ProgressTextField::ProgressTextField() {
    setUp();
}

ProgressTextField::ProgressTextField(BaseObjectType* entry, const Glib::RefPtr<Gtk::Builder>&)
    : Gtk::Entry(entry) {
    setUp();
}

ProgressTextField::~ProgressTextField() = default;

void ProgressTextField::setUp() {
    self_ = std::make_shared<ProgressTextField*>(this);
    auto style = get_style_context();
    style->add_class("snq-progress");
    style->add_provider(progressCss(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // Plain text only, copied: the entry's own handlers (insert at the pointer, move within the
    // field) are replaced by handlers that run first and stop the emission.
    std::vector<Gtk::TargetEntry> targets;
    drag_dest_set(targets, Gtk::DEST_DEFAULT_HIGHLIGHT, Gdk::ACTION_COPY);
    drag_dest_add_text_targets();
    signal_drag_motion().connect(sigc::mem_fun(*this, &ProgressTextField::onDragMotion), false);
    signal_drag_data_received().connect(
        sigc::mem_fun(*this, &ProgressTextField::onDragDataReceived), false);

    signal_activate().connect([this] { action_.emit(); });
    signal_size_allocate().connect([this](Gtk::Allocation&) { applyProgress(); });
    applyProgress();
}

void ProgressTextField::setIsShowingProgressBar(bool showing) {
    cell_.setIsShowingProgressBar(showing);
    applyProgress();
}

void ProgressTextField::setProgressBarValue(double value) {
    if (!(value > 0.0)) // NaN counts as nothing done
        value = 0.0;
    else if (value > 1.0)
        value = 1.0;
    cell_.setProgressBarValue(value);
    applyProgress();
}

void ProgressTextField::applyProgress() {
    // Before the first allocation GTK reports 1 x 1, so a bar set early is not lost.
    double fraction = cell_.barFractionForFrame(get_allocated_width(), get_allocated_height());
    if (get_progress_fraction() != fraction)
        set_progress_fraction(fraction); // redraws
}

bool ProgressTextField::onDragMotion(const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                     guint time) {
    bool copy = get_editable() && !drag_dest_find_target(context).empty() &&
                (context->get_actions() & Gdk::ACTION_COPY) != 0;
    context->drag_status(copy ? Gdk::ACTION_COPY : Gdk::DragAction(0), time);
    return true;
}

void ProgressTextField::onDragDataReceived(const Glib::RefPtr<Gdk::DragContext>& context, int, int,
                                           const Gtk::SelectionData& data, guint, guint time) {
    bool accepted = data.get_length() >= 0 && acceptDroppedText(data.get_text());
    context->drag_finish(accepted, false, time);
    g_signal_stop_emission_by_name(gobj(), "drag-data-received");
}

bool ProgressTextField::acceptDroppedText(const Glib::ustring& text) {
    if (text.empty())
        return false;
    set_text(text);
    std::weak_ptr<ProgressTextField*> weak = self_;
    postToMainThread([weak] {
        if (auto self = weak.lock())
            (*self)->action_.emit();
    });
    return true;
}

} // namespace snq
