# SPDX-License-Identifier: GPL-3.0-or-later
# The capture engine's back half: the mirrored ring, the converter and writer thread, AIFF
# recording files and their repair. Added to snq_capture (cmake/capture.cmake).
target_sources(snq_capture PRIVATE
    src/capture_ring.cpp
    src/AIFFRecordingFile.cpp
    src/AIFFRepair.cpp
    src/CaptureConverter.cpp
    src/coreaudio_writer.cpp)
target_link_libraries(snq_capture PUBLIC PkgConfig::FFMPEG)

snq_add_test(capture_ringTest SOURCES tests/capture_ringTest.cpp LIBS snq_capture LABELS tsan)
snq_add_test(coreaudio_writerTest SOURCES tests/coreaudio_writerTest.cpp LIBS snq_capture LABELS tsan)
snq_add_test(AIFFRecordingFileTest SOURCES tests/AIFFRecordingFileTest.cpp LIBS snq_capture)
snq_add_test(AIFFRepairTest SOURCES tests/AIFFRepairTest.cpp LIBS snq_capture)

if(SNQ_TSAN)
    add_dependencies(snq_tsan_tests capture_ringTest coreaudio_writerTest)
endif()

snq_add_bench(capture_ring_bench SOURCES bench/capture_ring_bench.cpp LIBS snq_capture)
snq_add_bench(capture_convert_bench SOURCES bench/capture_convert_bench.cpp LIBS snq_capture)
