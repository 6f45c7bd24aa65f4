// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/widgets/ProgressTextFieldCell.h"

namespace snq {

// Gives 0 for a hidden bar, an empty frame or a NaN or negative value; otherwise caps it at 1.
double ProgressTextFieldCell::barFractionForFrame(double width, double height) const {
    if (!isShowingProgressBar_ || !(progressBarValue_ > 0.0) || width <= 0.0 || height <= 0.0)
        return 0.0;
    return progressBarValue_ > 1.0 ? 1.0 : progressBarValue_;
}

} // namespace snq
