# SPDX-License-Identifier: GPL-3.0-or-later
# libsnqaudio: the audio device layer every player in the process plays through. A shared
# library, so players reach it through real exported symbols that the capture engine can patch.
add_library(snqaudio SHARED
    platform/audio/AudioDevice.cpp
    platform/audio/AudioOutputDevice.cpp
    platform/audio/NullAudioBackend.cpp
    platform/audio/PortAudioBackend.cpp)
# Plain, predictable prologues for the functions the capture engine patches.
set_source_files_properties(platform/audio/AudioDevice.cpp PROPERTIES
    COMPILE_OPTIONS "-fno-omit-frame-pointer;-fno-optimize-sibling-calls")
target_include_directories(snqaudio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snqaudio PRIVATE snq_platform PkgConfig::PORTAUDIO Threads::Threads)
install(TARGETS snqaudio LIBRARY DESTINATION lib/sonquill)

snq_add_test(AudioDeviceTest SOURCES tests/AudioDeviceTest.cpp LIBS snqaudio snq_platform LABELS tsan)

# The layer as other CPUs build it (the IOProc functions call through a dispatch table), forced
# on here so that path is tested on x86-64 too. Test-only: not installed.
add_library(snqaudio_dispatched SHARED
    platform/audio/AudioDevice.cpp
    platform/audio/AudioOutputDevice.cpp
    platform/audio/NullAudioBackend.cpp
    platform/audio/PortAudioBackend.cpp)
target_compile_definitions(snqaudio_dispatched PUBLIC SNQ_AUDIO_DISPATCHED=1)
target_include_directories(snqaudio_dispatched PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snqaudio_dispatched PRIVATE snq_platform PkgConfig::PORTAUDIO Threads::Threads)
set_target_properties(snqaudio_dispatched PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SNQ_TEST_DIR})
snq_add_test(AudioDeviceDispatchTest SOURCES tests/AudioDeviceDispatchTest.cpp LIBS snqaudio_dispatched)
if(SNQ_TSAN)
    add_dependencies(snq_tsan_tests AudioDeviceTest)
endif()

# The in-process patcher exists for x86-64 only; other CPUs swap the device layer's dispatch table.
set(SNQ_PATCHER_SOURCES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    set(SNQ_PATCHER_SOURCES src/function_patcher.cpp src/x86_opcode_tables.cpp)
    # Patched code and ThreadSanitizer's instrumentation do not mix; the patcher test is not a tsan test.
    if(NOT SNQ_TSAN)
        snq_add_test(function_patcherTest SOURCES tests/function_patcherTest.cpp ${SNQ_PATCHER_SOURCES}
                     LIBS Threads::Threads ${CMAKE_DL_LIBS})
    endif()
endif()

# Output interception: the four device function replacements and the wrapper callback.
target_sources(snq_capture PRIVATE src/coreaudio_patch.cpp ${SNQ_PATCHER_SOURCES})
target_link_libraries(snq_capture PUBLIC snqaudio)

snq_add_test(coreaudio_patchTest SOURCES tests/coreaudio_patchTest.cpp LIBS snq_capture LABELS tsan)

# A stand-in player in a shared library of its own, reaching the device layer through its
# exported symbols as a real player does.
add_library(snq_test_player SHARED tests/support/test_player.cpp)
target_include_directories(snq_test_player PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(snq_test_player PUBLIC snqaudio)
set_target_properties(snq_test_player PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SNQ_TEST_DIR})

snq_add_test(CaptureRecordingTest SOURCES tests/integration/CaptureRecordingTest.cpp
             LIBS snq_capture snq_test_player LABELS tsan integration)

if(SNQ_TSAN)
    add_dependencies(snq_tsan_tests coreaudio_patchTest CaptureRecordingTest)
endif()

snq_add_bench(capture_ioproc_bench SOURCES bench/capture_ioproc_bench.cpp LIBS snq_capture)
