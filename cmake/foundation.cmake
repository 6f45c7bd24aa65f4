# SPDX-License-Identifier: GPL-3.0-or-later
# The foundation: process runner, property lists and the defaults store (added to snq_platform),
# and snq_core, the program's classes that need no GUI.
target_sources(snq_platform PRIVATE
    platform/Process.cpp
    platform/PropertyList.cpp
    platform/Defaults.cpp
    platform/DefaultsMigration.cpp)
target_link_libraries(snq_platform PUBLIC PkgConfig::PLIST)

snq_add_test(ProcessTest SOURCES tests/ProcessTest.cpp LIBS snq_platform)
snq_add_test(PropertyListTest SOURCES tests/PropertyListTest.cpp LIBS snq_platform)
# Settings are read from worker threads while the main thread writes them: a ThreadSanitizer test.
snq_add_test(DefaultsTest SOURCES tests/DefaultsTest.cpp LIBS snq_platform LABELS tsan)
add_dependencies(snq_tsan_tests DefaultsTest)

# snq_core: the program's own classes that need no GUI. Other fragments add their sources.
add_library(snq_core STATIC
    src/Presets.cpp
    src/PrefsController.cpp
    src/CLIHelper.cpp
    src/LameCLIHelper.cpp)
target_include_directories(snq_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_core PUBLIC snq_platform)

# The built-in web addresses of the presets, kept as a resource so they change without code.
configure_file(resources/WebMedia.plist ${SNQ_SHARE_DIR}/WebMedia.plist COPYONLY)

snq_add_test(PresetsTest SOURCES tests/PresetsTest.cpp LIBS snq_core)
snq_add_test(LameCLIHelperTest SOURCES tests/LameCLIHelperTest.cpp LIBS snq_core)
snq_add_test(CLIHelperTest SOURCES tests/CLIHelperTest.cpp LIBS snq_core)
