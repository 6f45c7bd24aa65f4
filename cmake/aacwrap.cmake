# SPDX-License-Identifier: GPL-3.0-or-later
# aacwrap, the AAC export helper program (libexec/sonquill/aacwrap), its settings files, and
# snq_aacexport, what the program needs to choose settings and start aacwrap.

# The settings file format, shared by aacwrap, the generator and the program.
add_library(snq_aacsettings STATIC src/AACSettingsFile.cpp)
target_include_directories(snq_aacsettings PUBLIC ${PROJECT_SOURCE_DIR})

# The standard settings files, generated into the resources for every combination the AAC pane
# offers; installed with the rest of share/sonquill.
add_executable(snq_aac_settings_gen tools/aac-settings-gen.cpp)
target_link_libraries(snq_aac_settings_gen PRIVATE snq_aacsettings)
set_target_properties(snq_aac_settings_gen PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(SNQ_AAC_SETTINGS_FILES ${SNQ_SHARE_DIR}/3gpp.standard.dat)
foreach(rate IN ITEMS 32 48 64 96 128 160 192 256 320)
    foreach(channels IN ITEMS Stereo Mono)
        foreach(quality IN ITEMS Better Best)
            list(APPEND SNQ_AAC_SETTINGS_FILES ${SNQ_SHARE_DIR}/${rate}.${channels}.${quality}.dat)
        endforeach()
    endforeach()
endforeach()
add_custom_command(OUTPUT ${SNQ_AAC_SETTINGS_FILES}
    COMMAND snq_aac_settings_gen ${SNQ_SHARE_DIR}
    DEPENDS snq_aac_settings_gen
    COMMENT "Generating the standard AAC settings files")
add_custom_target(snq_aac_settings ALL DEPENDS ${SNQ_AAC_SETTINGS_FILES})

snq_add_test(AACSettingsFileTest SOURCES tests/AACSettingsFileTest.cpp
             LIBS snq_aacsettings snq_platform)
add_dependencies(AACSettingsFileTest snq_aac_settings)

# What the program needs to start aacwrap: settings choice, argument vectors, paths.
add_library(snq_aacexport STATIC src/AACExport.cpp)
target_include_directories(snq_aacexport PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_aacexport PUBLIC snq_aacsettings snq_extensions snq_platform)

# aacwrap's engine, without GTK: the encoder/muxer, file mode and stream mode.
add_library(snq_aacwrap_core STATIC
    src/MP4AudioWriter.cpp
    src/MP4Converter.cpp
    src/ProcExporter.cpp)
target_include_directories(snq_aacwrap_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_aacwrap_core PUBLIC
    snq_aacexport snq_aacsettings snq_notify snq_extensions snq_platform PkgConfig::FFMPEG)

if(TARGET PkgConfig::GTKMM)
    add_executable(aacwrap src/aacwrap-main.cpp src/AACSettingsDialog.cpp)
    target_link_libraries(aacwrap PRIVATE snq_aacwrap_core PkgConfig::GTKMM)
    set_target_properties(aacwrap PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SNQ_LIBEXEC_DIR})
    add_dependencies(aacwrap snq_aac_settings)
    install(TARGETS aacwrap RUNTIME DESTINATION libexec/sonquill)
endif()

if(TARGET aacwrap)
    add_library(snq_aacwrap_test_support STATIC tests/support/AacwrapFixtures.cpp)
    target_include_directories(snq_aacwrap_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(snq_aacwrap_test_support PUBLIC snq_platform)

    snq_add_test(AacwrapTest SOURCES tests/integration/AacwrapTest.cpp
                 LIBS snq_aacwrap_core snq_aacwrap_test_support WRAP bus TIMEOUT 240)
    add_dependencies(AacwrapTest aacwrap)

    snq_add_test(AACExportTest SOURCES tests/AACExportTest.cpp
                 LIBS snq_aacexport snq_aacwrap_test_support WRAP bus)
    add_dependencies(AACExportTest aacwrap)

    snq_add_test(AACSettingsDialogTest
                 SOURCES tests/AACSettingsDialogTest.cpp src/AACSettingsDialog.cpp
                 LIBS snq_aacsettings PkgConfig::GTKMM WRAP x11)

    # File mode against ffmpeg on a 10-minute AIFF (make bench).
    snq_add_bench(aacwrap_bench SOURCES bench/aacwrap_bench.cpp LIBS snq_aacwrap_test_support)
    if(TARGET aacwrap_bench)
        target_compile_definitions(aacwrap_bench PRIVATE SNQ_BENCH_PREFIX="${SNQ_STAGE}")
        add_dependencies(aacwrap_bench aacwrap)
    endif()
endif()
