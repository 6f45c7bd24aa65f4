# SPDX-License-Identifier: GPL-3.0-or-later
# snq_capture: the capture engine (device function replacements, patcher, ring, writer, AIFF files).
# capture-device.cmake and capture-writer.cmake add their sources to it.
add_library(snq_capture STATIC src/capture_flags.cpp)
target_include_directories(snq_capture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_capture PUBLIC snq_platform)
