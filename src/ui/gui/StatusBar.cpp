// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui/StatusBar.h"

#include "platform/core/I18n.h"

#include <atk/atk.h>
#include <cairomm/context.h>

#include <algorithm>

namespace snq {

namespace {

// With these sizes drawMeter gets bars 150 pixels long (160 less the 8 pixel clip light and a 2
// pixel margin) and 7.5 pixels high, (18 - 3) / 2.
constexpr int kMeterWidth = 160;
constexpr int kMeterHeight = 18;
constexpr double kMeterFloorDb = -60.0; // the left end of the bars

// The accessible name of a field (what a screen reader calls it); its text is what it says.
void nameField(Gtk::Widget& w, const std::string& name) {
    if (AtkObject* a = gtk_widget_get_accessible(w.gobj()))
        atk_object_set_name(a, name.c_str());
}

// The same text goes to the tooltip and the accessible description, so a drawn widget such as the
// meter, which has no text of its own, can still be read out.
void describe(Gtk::Widget& w, const std::string& text) {
    w.set_tooltip_text(text);
    if (AtkObject* a = gtk_widget_get_accessible(w.gobj()))
        atk_object_set_description(a, text.c_str());
}

// Where a level falls on the bar, 0.0 (the floor) to 1.0 (full scale).
double position(double db) {
    // Linear in decibels: -60 gives 0.0, -30 gives 0.5, -12 gives 0.8 and 0 gives 1.0. Levels
    // outside that range stick to the nearest end, so a bar never leaves its track.
    return std::clamp((db - kMeterFloorDb) / -kMeterFloorDb, 0.0, 1.0);
}

} // namespace

StatusBar::StatusBar()
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12), recordingBox_(Gtk::ORIENTATION_HORIZONTAL, 12) {
    set_margin_start(8);
    set_margin_end(8);
    set_margin_top(2);
    set_margin_bottom(2);
    // The one field that expands: it takes the width the others leave and is cut at the end when
    // that is too little.
    nowPlaying_.set_ellipsize(Pango::ELLIPSIZE_END);
    nowPlaying_.set_xalign(0);
    nowPlaying_.set_hexpand(true);
    nowPlaying_.set_selectable(true);
    nameField(pageNotice_, _("Page notice"));
    pageNotice_.set_line_wrap(true);
    pageNotice_.set_xalign(0);
    pageNotice_.set_selectable(true);
    nameField(nowPlaying_, _("Now playing"));
    nameField(playerState_, _("Player state"));
    nameField(sessionTime_, _("Session time"));
    nameField(segmentTime_, _("Track time"));
    nameField(fileName_, _("Recording file"));
    nameField(fileSize_, _("File size"));
    nameField(timeLeft_, _("Time left"));
    nameField(trackTitle_, _("Track title"));
    nameField(nextSplit_, _("Next split"));
    trackTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    trackTitle_.set_max_width_chars(40);
    // Cut in the middle, so both the start of the name and its extension stay readable.
    fileName_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    fileName_.set_max_width_chars(40);
    for (Gtk::Label* l : {&sessionTime_, &segmentTime_, &fileSize_, &timeLeft_, &nextSplit_})
        l->get_style_context()->add_class("numeric");

    meter_.set_size_request(kMeterWidth, kMeterHeight);
    meter_.set_valign(Gtk::ALIGN_CENTER);
    meter_.signal_draw().connect(sigc::mem_fun(*this, &StatusBar::drawMeter));
    nameField(meter_, _("Level meter"));
    if (AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(meter_.gobj())))
        atk_object_set_role(a, ATK_ROLE_LEVEL_BAR);

    pack_start(pageNotice_, Gtk::PACK_SHRINK);
    pack_start(nowPlaying_, Gtk::PACK_EXPAND_WIDGET);
    pack_start(playerState_, Gtk::PACK_SHRINK);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{
             &trackTitle_, &sessionTime_, &segmentTime_, &nextSplit_, &fileName_, &fileSize_,
             &timeLeft_, &meter_})
        recordingBox_.pack_start(*w, Gtk::PACK_SHRINK);
    pack_start(recordingBox_, Gtk::PACK_SHRINK);
    // The order matters. The children are shown while the recording box still takes part in
    // show-all; with the flag set first, its fields would stay hidden even once the box appears.
    // The flags then keep a later show_all() on the window from revealing either hidden part.
    show_all_children();
    recordingBox_.set_no_show_all(true);
    recordingBox_.hide();
    pageNotice_.set_no_show_all(true);
    pageNotice_.hide();
}

void StatusBar::showPageNotice(const std::string& text) {
    // Setting a label's text drops the user's selection, so an unchanged notice is left alone.
    if (pageNotice_.get_text() != text)
        pageNotice_.set_text(text);
    pageNotice_.set_visible(!text.empty());
}

void StatusBar::update(const StatusBarModel::Display& d) {
    // Kept because drawing happens later, from the main loop: drawMeter reads the levels from this
    // copy.
    shown_ = d;
    nowPlaying_.set_text(d.nowPlaying);
    playerState_.set_text(d.playerState);
    playerState_.set_visible(!d.playerState.empty());
    recordingBox_.set_visible(d.recording);
    if (d.recording) {
        for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&sessionTime_, &segmentTime_,
                                                                  &fileName_, &fileSize_, &meter_})
            w->show();
        sessionTime_.set_text(d.sessionTime);
        segmentTime_.set_text(d.segmentTime);
        fileName_.set_text(d.fileName);
        // The label shortens long names; the tooltip has the full one.
        fileName_.set_tooltip_text(d.fileName);
        fileSize_.set_text(d.fileSize);
        timeLeft_.set_text(d.timeLeft);
        // An optional field is hidden when empty, not just left blank, so the box spends no
        // spacing on it. The track title and next split work the same way.
        timeLeft_.set_visible(!d.timeLeft.empty());
        trackTitle_.set_text(d.trackTitle);
        trackTitle_.set_tooltip_text(d.trackTitle);
        trackTitle_.set_visible(!d.trackTitle.empty());
        nextSplit_.set_text(d.nextSplit);
        nextSplit_.set_visible(!d.nextSplit.empty());
        describe(meter_, d.meterText);
    }
    meter_.queue_draw();
}

bool StatusBar::drawMeter(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = meter_.get_allocated_width();
    const double h = meter_.get_allocated_height();
    // The clip light's column at the right end; the bars stop short of it.
    const double clipWidth = 8;
    const double barWidth = w - clipWidth - 2;
    const double barHeight = (h - 3) / 2;
    cr->set_source_rgb(0.15, 0.15, 0.15);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    const auto& m = shown_.meter;
    for (int c = 0; c < 2; ++c) {
        // One row per channel with a pixel between: at a height of 18 the rows start at 1 and 9.5.
        const double y = 1 + c * (barHeight + 1);
        // RMS as the solid bar, green turning amber above −12 dB and red above −3 dB.
        const double rms = position(m.rmsDb[c]) * barWidth;
        cr->set_source_rgb(0.25, 0.75, 0.3);
        // Each colour covers only its own stretch. On a 150 pixel bar, -6 dB reaches 135: green
        // fills 0 to 120, amber 120 to 135, and red, which starts at 142.5, is not drawn.
        cr->rectangle(1, y, std::min(rms, position(-12) * barWidth), barHeight);
        cr->fill();
        if (rms > position(-12) * barWidth) {
            cr->set_source_rgb(0.95, 0.7, 0.1);
            cr->rectangle(1 + position(-12) * barWidth, y,
                          std::min(rms, position(-3) * barWidth) - position(-12) * barWidth,
                          barHeight);
            cr->fill();
        }
        if (rms > position(-3) * barWidth) {
            cr->set_source_rgb(0.9, 0.2, 0.15);
            cr->rectangle(1 + position(-3) * barWidth, y, rms - position(-3) * barWidth, barHeight);
            cr->fill();
        }
        // The peak as a thin line.
        if (m.peakDb[c] > kMeterFloorDb) {
            cr->set_source_rgb(0.95, 0.95, 0.95);
            // Two pixels wide and centred on the level; at 0 dB it ends just where the clip light
            // begins. A peak at the floor draws no line.
            cr->rectangle(1 + position(m.peakDb[c]) * barWidth - 1, y, 2, barHeight);
            cr->fill();
        }
        // The clip light.
        if (m.clip[c])
            cr->set_source_rgb(1.0, 0.1, 0.1);
        else
            cr->set_source_rgb(0.3, 0.1, 0.1);
        // Drawn in both states, dark red when unlit, so its place stays visible.
        cr->rectangle(w - clipWidth, y, clipWidth - 1, barHeight);
        cr->fill();
    }
    // Marks the draw signal as handled, so no further handler paints over the meter.
    return true;
}

} // namespace snq
