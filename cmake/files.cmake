# SPDX-License-Identifier: GPL-3.0-or-later
# File and string helpers, the persistent file reference, gettext set-up and recording naming.

target_sources(snq_platform PRIVATE
    platform/FileReference.cpp
    platform/I18n.cpp)

# The file and string helpers; also linked into aacwrap, so nothing here pulls in GTK.
add_library(snq_extensions STATIC
    extensions/MRWFFileManagerExtensions.cpp
    extensions/MRWFStringExtensions.cpp)
target_include_directories(snq_extensions PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_extensions PUBLIC snq_platform)

snq_add_test(FileReferenceTest SOURCES tests/FileReferenceTest.cpp LIBS snq_platform)
snq_add_test(I18nTest SOURCES tests/I18nTest.cpp LIBS snq_platform)
snq_add_test(MRWFFileManagerExtensionsTest
    SOURCES tests/MRWFFileManagerExtensionsTest.cpp LIBS snq_extensions)
snq_add_test(MRWFStringExtensionsTest SOURCES tests/MRWFStringExtensionsTest.cpp LIBS snq_extensions)

# Recording file naming belongs to the program's GUI-free core.
if(TARGET snq_core)
    target_sources(snq_core PRIVATE src/FilenameManager.cpp)
    target_link_libraries(snq_core PUBLIC snq_extensions)
    snq_add_test(FilenameManagerTest SOURCES tests/FilenameManagerTest.cpp LIBS snq_core)
endif()
