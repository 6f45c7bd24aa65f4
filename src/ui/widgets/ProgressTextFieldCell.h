// SPDX-License-Identifier: GPL-3.0-or-later
// The state behind an address field's progress bar and the rule for when a bar is drawn. Plain
// data, copied with the field's settings; ProgressTextField renders it. Main thread only.
#pragma once

namespace snq {

class ProgressTextFieldCell {
  public:
    bool isShowingProgressBar() const { return isShowingProgressBar_; }
    void setIsShowingProgressBar(bool showing) { isShowingProgressBar_ = showing; }
    // Plain accessors: the field clamps before it stores.
    double progressBarValue() const { return progressBarValue_; }
    void setProgressBarValue(double value) { progressBarValue_ = value; }

    // The fraction of the field's width the bar covers when drawn into a frame of that size; 0
    // means no bar, and the field draws its ordinary background instead.
    double barFractionForFrame(double width, double height) const;

  private:
    bool isShowingProgressBar_ = false;
    double progressBarValue_ = 0.0; // 0.0-1.0
};

} // namespace snq
