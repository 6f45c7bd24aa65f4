// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduling/SchedulingSheetController.h"

#include <utility>

namespace snq {

SchedulingSheetController::SchedulingSheetController(std::unique_ptr<View> view)
    : view_(std::move(view)) {
    view_->attach(*this);
}

SchedulingSheetController::~SchedulingSheetController() = default;

void SchedulingSheetController::beginSheet(std::function<void(int)> didEnd) {
    didEnd_ = std::move(didEnd);
    view_->beginSheet();
}

void SchedulingSheetController::closeSheetWithReturnCode(int returnCode) {
    end(returnCode, false);
}

void SchedulingSheetController::endAtScheduledStop() {
    end(kScheduleEnded, view_->closeWindowBox());
}

void SchedulingSheetController::end(int returnCode, bool closeWindow) {
    // The handler is taken first: whatever it does (a stop that ends the sheet again) finds no
    // sheet left to end.
    auto didEnd = std::exchange(didEnd_, nullptr);
    if (!didEnd && !view_->isSheetAttached())
        return;
    view_->endSheet(closeWindow);
    if (didEnd)
        didEnd(returnCode);
}

void SchedulingSheetController::updateCancelRecording() {
    view_->setCancelButtonEnabled(view_->cancelBox());
}

void SchedulingSheetController::setCancelState(bool on) {
    view_->setCancelBox(on);
    view_->setCancelButtonEnabled(on);
}

} // namespace snq
