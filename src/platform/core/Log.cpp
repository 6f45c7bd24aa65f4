// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/Log.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <syslog.h>

namespace snq::log {
namespace {

// Sends printf-style messages to syslog at three priorities. Each public function hands its
// arguments as a va_list to emit(), which makes sure through open_once() that the log is open
// before writing.
void open_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        int options = LOG_PID;
        // Only the variable's presence counts: an empty value also keeps messages off standard
        // error.
        if (std::getenv("SNQ_LOG_QUIET") == nullptr)
            options |= LOG_PERROR;
        openlog("sonquill", options, LOG_USER);
    });
}

void emit(int priority, const char* format, va_list args) {
    open_once();
    vsyslog(priority, format, args);
}

} // namespace

void info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LOG_INFO, format, args);
    va_end(args);
}

void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LOG_WARNING, format, args);
    va_end(args);
}

void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(LOG_ERR, format, args);
    va_end(args);
}

} // namespace snq::log
