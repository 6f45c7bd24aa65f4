// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar at the foot of a browser window: a notice about the page when there is one,
// what plays (the stream title or the station)
// and the player's state, and while recording the session and track times, the current file
// with its size, the time left of a scheduled recording, the track's title and the next cut when
// splitting on title changes, and a stereo level meter (peak and RMS bars with a clip light). It
// only draws what StatusBarModel decided; the application updates every window's bar about five
// times a second. Main thread only.
#pragma once

#include "app/StatusBarModel.h"

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

namespace snq {

class StatusBar : public Gtk::Box {
  public:
    StatusBar();

    void update(const StatusBarModel::Display& display);
    const StatusBarModel::Display& shown() const { return shown_; }
    // A notice about the window's page (empty: none), shown before everything else.
    void showPageNotice(const std::string& text);

    // The fields, for tests and the accessibility tree. The "now playing" field is where the
    // stream's current title goes.
    Gtk::Label& pageNotice() { return pageNotice_; }
    Gtk::Label& nowPlaying() { return nowPlaying_; }
    Gtk::Label& playerState() { return playerState_; }
    Gtk::Label& sessionTime() { return sessionTime_; }
    Gtk::Label& segmentTime() { return segmentTime_; }
    Gtk::Label& fileName() { return fileName_; }
    Gtk::Label& fileSize() { return fileSize_; }
    Gtk::Label& timeLeft() { return timeLeft_; }
    Gtk::Label& trackTitle() { return trackTitle_; }
    Gtk::Label& nextSplit() { return nextSplit_; }
    Gtk::DrawingArea& levelMeter() { return meter_; }

  private:
    bool drawMeter(const Cairo::RefPtr<Cairo::Context>& cr);

    Gtk::Label pageNotice_;
    Gtk::Label nowPlaying_;
    Gtk::Label playerState_;
    Gtk::Box recordingBox_;
    Gtk::Label sessionTime_;
    Gtk::Label segmentTime_;
    Gtk::Label fileName_;
    Gtk::Label fileSize_;
    Gtk::Label timeLeft_;
    Gtk::Label trackTitle_;
    Gtk::Label nextSplit_;
    Gtk::DrawingArea meter_;
    StatusBarModel::Display shown_;
};

} // namespace snq
