# SPDX-License-Identifier: GPL-3.0-or-later
# Encoding: system-wide notifications (snq_notify, shared with aacwrap) and snq_encoding, the
# encoder pool, encoding jobs, real-time encoders, the ID3v2 writer and tagging.

add_library(snq_notify STATIC platform/NotificationCenter.cpp platform/PlistVariant.cpp)
target_link_libraries(snq_notify PUBLIC snq_platform PkgConfig::GLIB)

add_library(snq_encoding STATIC
    util/ID3v2Helper.cpp
    src/EncoderPool.cpp
    src/EncodingJob.cpp
    src/MusicLibrary.cpp
    src/RealTimeEncodingTask.cpp
    src/iTunesHelper.cpp)
target_include_directories(snq_encoding PUBLIC ${PROJECT_SOURCE_DIR})
# snq_aacexport (aacwrap's settings choice and argument vectors) comes from aacwrap.cmake,
# which is included later; target names are resolved at generation time.
target_link_libraries(snq_encoding PUBLIC
    snq_core snq_extensions snq_capture snq_notify snq_aacexport snq_platform
    PkgConfig::PCRE2 PkgConfig::TAGLIB)

snq_add_test(NotificationCenterTest SOURCES tests/NotificationCenterTest.cpp
             LIBS snq_notify WRAP bus)
snq_add_test(NotificationCenterPrivateBusTest SOURCES tests/NotificationCenterPrivateBusTest.cpp
             LIBS snq_notify)
snq_add_test(ID3v2HelperTest SOURCES tests/ID3v2HelperTest.cpp LIBS snq_encoding)
snq_add_test(iTunesHelperTest SOURCES tests/iTunesHelperTest.cpp LIBS snq_encoding)
snq_add_test(EncodingJobTest SOURCES tests/EncodingJobTest.cpp LIBS snq_encoding WRAP bus)
snq_add_test(EncoderPoolTest SOURCES tests/EncoderPoolTest.cpp LIBS snq_encoding WRAP bus
             LABELS tsan)
snq_add_test(RealTimeEncodingTaskTest SOURCES tests/RealTimeEncodingTaskTest.cpp
             LIBS snq_encoding snq_capture)

add_dependencies(snq_tsan_tests EncoderPoolTest)
if(SNQ_TSAN)
    # GLib and GIO are not instrumented; their GDBus thread is silenced, the pool is not.
    set_property(TEST EncoderPoolTest APPEND PROPERTY ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/EncodingTsan.supp")
else()
    # The job, pool and real-time tests run the AAC export helper from the tool folder.
    add_dependencies(EncodingJobTest aacwrap snq_aac_settings)
    add_dependencies(EncoderPoolTest aacwrap snq_aac_settings)
    add_dependencies(RealTimeEncodingTaskTest aacwrap snq_aac_settings)
endif()

snq_add_bench(id3_insert_bench SOURCES bench/id3_insert_bench.cpp LIBS snq_encoding)
snq_add_bench(encoder_pool_bench SOURCES bench/encoder_pool_bench.cpp LIBS snq_encoding)
