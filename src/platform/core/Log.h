// SPDX-License-Identifier: GPL-3.0-or-later
// Diagnostics go to the system log under the ident "sonquill" (and to standard error, unless
// SNQ_LOG_QUIET is set). Safe from any thread except real-time callbacks.
#pragma once

namespace snq::log {

void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace snq::log
