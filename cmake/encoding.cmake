# SPDX-License-Identifier: GPL-3.0-or-later
# Encoding: system-wide notifications (snq_notify, shared with aacwrap) and snq_encoding, the
# encoder pool, encoding jobs, real-time encoders, the ID3v2 writer and tagging.

add_library(snq_notify STATIC platform/NotificationCenter.cpp)
target_link_libraries(snq_notify PUBLIC snq_platform PkgConfig::GLIB)

snq_add_test(NotificationCenterTest SOURCES tests/NotificationCenterTest.cpp
             LIBS snq_notify WRAP bus)
snq_add_test(NotificationCenterPrivateBusTest SOURCES tests/NotificationCenterPrivateBusTest.cpp
             LIBS snq_notify)
