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

snq_add_test(AACSettingsFileTest SOURCES tests/AACSettingsFileTest.cpp LIBS snq_aacsettings snq_platform)
add_dependencies(AACSettingsFileTest snq_aac_settings)
