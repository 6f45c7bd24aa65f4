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
snq_add_test(DefaultsTest SOURCES tests/DefaultsTest.cpp LIBS snq_platform)
