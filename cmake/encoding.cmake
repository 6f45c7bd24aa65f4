# SPDX-License-Identifier: GPL-3.0-or-later
# Encoding: system-wide notifications (snq_notify, shared with aacwrap) and snq_encoding, the
# encoder pool, encoding jobs, real-time encoders, the ID3v2 writer and tagging.

add_library(snq_notify STATIC platform/NotificationCenter.cpp)
target_link_libraries(snq_notify PUBLIC snq_platform PkgConfig::GLIB)

snq_add_test(NotificationCenterTest SOURCES tests/NotificationCenterTest.cpp
             LIBS snq_notify WRAP bus)
snq_add_test(NotificationCenterPrivateBusTest SOURCES tests/NotificationCenterPrivateBusTest.cpp
             LIBS snq_notify)

# The ID3v2 writer needs nothing but the C library; the rest of snq_encoding is added below.
add_library(snq_encoding STATIC util/ID3v2Helper.cpp)
target_include_directories(snq_encoding PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_encoding PUBLIC snq_notify snq_platform PkgConfig::PCRE2 PkgConfig::TAGLIB)

snq_add_test(ID3v2HelperTest SOURCES tests/ID3v2HelperTest.cpp LIBS snq_encoding)
snq_add_bench(id3_insert_bench SOURCES bench/id3_insert_bench.cpp LIBS snq_encoding)
